#pragma once
// The gate that orders launches against a launcher install. Between the moment the old launcher
// gives single instance up and the moment the launcher it started holds it, no launch may claim it:
// such a launch would become the running instance (perhaps with the old program, started just
// before the swap and now running from the replaced folder), and the new launcher would hand over
// to it and end. So a launch holds the gate, shared, from its start until it is the running
// instance or has handed over, and an install holds it alone from before it gives single instance
// up until the new launcher is up or the old one has single instance back. A launch that comes
// meanwhile waits as long as that takes, then hands over to whichever launcher holds single
// instance; it never goes on while an install holds the gate. A start that puts back the release an
// interrupted install replaced holds it alone too.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "launcher_update/install_folder.hpp"
#include "launcher_update/successor.hpp"
#include "platform/private_locks.hpp"

namespace vessmark {

// How long a launch waits at the gate at most. An install holds the gate until the launcher it
// started is up or it has single instance back, which its own bounds end: the wait for launches
// (10 s), the new launcher's (successor_total_limit) and the way back, a few seconds. So a launch
// waits as long as an install holds the gate; only an install that was stopped (not ended: an
// ended one lets its locks go) can hold it longer, and a launch that waited this long ends rather
// than go on beside it as a second running instance.
inline constexpr std::chrono::seconds update_gate_wait_limit =
    std::chrono::duration_cast<std::chrono::seconds>(successor_total_limit) + std::chrono::minutes(2);

// What a launch that waited update_gate_wait_limit without getting through says before it ends.
inline constexpr const char* update_gate_closed_text =
    "a launcher update is still running; start the launcher again once it has finished";

class UpdateGate {
 public:
  UpdateGate() = default;
  explicit UpdateGate(std::unique_ptr<LockFile> lock) : lock_(std::move(lock)) {}
  bool held() const { return static_cast<bool>(lock_); }
  // Lets the gate go. Any thread.
  void leave() { lock_.reset(); }

 private:
  std::unique_ptr<LockFile> lock_;
};

// The gate only orders the launches of one user, so its locks lie where no other user can open
// them: files of mode 0600 in a folder of this user's that is closed to everyone else. Anything a
// user can read can be locked by that user, so a lock on the install folder or the folder around
// it would let any local user hold every launch of the launcher.
//
// That folder: "{runtime}/net.vessmark.launcher" when `runtime` (the value of XDG_RUNTIME_DIR) is
// an absolute path, else "/tmp/net.vessmark.launcher-{uid}". It is made (mode 0700) when missing
// and used only when it is a real folder, not a link, owned by this user and closed to others.
// Any thread.
std::filesystem::path update_gate_folder(const char* runtime);
// The same for this process's environment. Any thread.
std::filesystem::path update_gate_folder();

// The gate's two lock files in `folder` for the install folder `install_folder` (a path without
// links): named after a digest of its path, so that each install has its own. Any thread.
std::pair<std::filesystem::path, std::filesystem::path> update_gate_files(const std::filesystem::path& folder,
                                                                          const std::filesystem::path& install_folder);

// A launch's side, for a launcher that may replace itself (an install folder a release unpacked and
// this user may change; an unheld gate otherwise, and when the gate's folder is not private): waits
// while an install holds the gate, up to `limit`, then holds it shared. When this process runs from
// a folder an install replaced, it then starts the installed launcher in its own place (exec, with
// the same arguments and the listeners `lent` to this launch, in their places), so that an old program never
// becomes the running instance; should that launcher not start, this launch says so on standard
// error and goes on. Fails with update_gate_closed_text when an install still holds the gate after
// `limit`: the launch must end then. Main thread, first thing in the process, before any thread is
// started; the gate is left once this launch is the running instance. `folder`: where the locks lie
// (update_gate_folder() when none).
Result<UpdateGate> enter_update_gate(const std::filesystem::path& executable, const std::vector<std::string>& args,
                                     std::chrono::milliseconds limit = update_gate_wait_limit,
                                     const std::optional<std::filesystem::path>& folder = std::nullopt,
                                     std::span<const int> lent = {});

// Whether close_update_gate can use the gate's folder at all, without taking the gate: so that an
// install that would be refused there is refused before its download. Any thread.
Status check_update_gate(const InstallFolder& install, const std::optional<std::filesystem::path>& folder = std::nullopt);

// The install's side: holds the gate alone, waiting up to `limit` for launches that are claiming
// single instance now. Launches that come once it has begun to wait wait for it, so launches that
// keep coming cannot keep it out. Fails when the gate's folder is not private. Any thread.
Result<UpdateGate> close_update_gate(const InstallFolder& install, std::chrono::milliseconds limit,
                                     const std::optional<std::filesystem::path>& folder = std::nullopt);

}  // namespace vessmark
