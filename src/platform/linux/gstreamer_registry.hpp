#pragma once
// GStreamer's plugin registry, brought up to date by a helper process started at launch: the web
// engine's pages then find it current and read it in a few milliseconds instead of scanning every
// plugin on their own main thread. A process and not a thread of the launcher: GStreamer's start
// holds a lock for the whole scan that a start on the launcher's main thread (the web engine's UI
// side links it) would wait for, and a scan that hangs or crashes must not touch the launcher.
// The registry file sits in the user's cache and may be anything (a FIFO, a link to /dev/zero): the
// helper is bounded in time, memory and processor time, and never outlives the launcher.
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/media_registry.hpp"

namespace vessmark {

// How long the pages' media wait for the refresh at most, and how long the helper may run: past it
// the helper is ended, the pages go ahead, and the web engine scans for itself as it would have
// without the launcher; a scan takes seconds, even on a busy machine well under this.
inline constexpr std::chrono::seconds media_registry_wait_limit{30};

// What the helper (and the plugin scanner it starts, which inherits them) may use. The address
// space counts every library mapped, and the scanner keeps every plugin it loaded mapped to the
// end: a scan from scratch of Debian's base, good and libav plugins reaches 283 MiB there (the
// helper itself 11 MiB), and a scanner short of room drops the plugins it cannot map from the
// registry. A registry that never ends (a link to /dev/zero) is read into a buffer that doubles
// until it no longer fits: any bound from about 540 MiB up to 1 GiB stops it at 512 MiB, so 1 GiB
// gives the scan three times its room and a machine with more plugins some more, for the same cost.
struct HelperLimits {
  rlim_t address_space = rlim_t{1} << 30;
  rlim_t processor_seconds = 60;
};

// A refresh that may not have started yet: media waiting on it wait until it has started and
// settled. A launch that only hands over to the running launcher never starts one.
class RegistryRefresh final : public MediaRegistry, public std::enable_shared_from_this<RegistryRefresh> {
 public:
  // Starts `command` (an argument vector) as the helper, once; later calls do nothing. Returns as
  // soon as the helper runs its program, or with why it could not be started: missing, or there
  // but refused by the system (not a program, a missing interpreter); the refresh has settled then.
  // The refresh settles when the helper has ended (however it ended), when it could not be
  // started, or when `limit` has passed, when the helper and everything it started is ended. The
  // helper holds nothing of the launcher open (its standard streams read and write /dev/null), is
  // ended when the thread that started it ends (on Linux, the launcher's main thread: so when the
  // launcher ends), and is reaped when it ends. The program that runs is the file `command` names
  // when start opens it, whatever its name is given meanwhile; `opened`, when given, is called right
  // after that open and before the helper process is made (a test exchanges the file there). Only
  // on a refresh owned by a shared_ptr. Any thread.
  Status start(const std::vector<std::string>& command, std::chrono::milliseconds limit, HelperLimits bounds = {},
               const std::function<void()>& opened = {});
  // Ends the helper and what it started at once, and returns once the helper has ended and been
  // reaped; later starts start nothing, and the refresh settles. For a launcher about to run
  // another program in its own place: the thread that started the helper goes on in that program,
  // so the helper would not end with it, and nothing there would bound or reap it. Any thread.
  void end();
  void when_settled(std::function<void()> done) override;
  void settle();

 private:
  // Reaps the helper unless end() has; the watch calls it once the helper has ended.
  void reap(pid_t helper);
  // Ends `helper` and its group, unless it has been reaped already.
  void kill_helper(pid_t helper);

  std::mutex mutex_;
  bool started_ = false;
  bool settled_ = false;
  bool ended_ = false;  // end() was called
  pid_t helper_ = 0;    // the helper while it is not reaped
  std::vector<std::function<void()>> waiting_;
};

// Starts the helper that ships beside the launcher (src/platform/linux/media_registry_helper) on
// `refresh`, limited to media_registry_wait_limit; why it could not be started. Any thread.
Status start_gstreamer_registry_refresh(RegistryRefresh& refresh, const std::filesystem::path& helper);

}  // namespace vessmark
