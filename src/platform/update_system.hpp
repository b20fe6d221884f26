#pragma once
// The operating-system steps of a launcher update, in one place: starting the new launcher with the
// listening sockets the old one lends it and a channel through which it says that it is up, the
// new launcher's side of that channel and its watch over the launcher that started it, swapping two
// folders in one step, the facts about files and folders that the update's checks rest on, the
// update gate's locks, and running another program in this process's place with the lent sockets.
// The update's rules (what is checked, in which order, how long is waited) use nothing else of the
// system. The build picks the system's backend (platform/linux/update_system.cpp on Linux).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace vessmark {

// Listening sockets that a program gets from this process, and how it finds them: `variable` in
// its environment names them, in the text that `naming` makes of the numbers the program finds
// them under, in the same order. A negative number stands for none; `naming` gets -1 for it.
// This process keeps its own copies.
struct LentSockets {
  std::span<const int> sockets;
  const char* variable = nullptr;
  std::function<std::string(std::span<const int> numbers)> naming;
};

// ---- Starting a launcher that says when it is up

struct LauncherStart {
  std::vector<std::string> arguments;       // the program (a path) first
  const char* report_variable = nullptr;    // names the report channel in its environment
  const char* starter_variable = nullptr;   // names this process in its environment
  LentSockets lent;
};

// A launcher that start_launcher started. Ended when dropped while it runs, unless left running.
// One thread.
class StartedLauncher {
 public:
  virtual ~StartedLauncher() = default;
  // Whether it has said that it is up, without waiting. A channel that it closed without saying so
  // says nothing more.
  virtual bool reported_up() = 0;
  // How it ended ("exit code 3", "signal 9") once it has, without waiting; nothing while it runs.
  virtual std::optional<std::string> ended() = 0;
  // The processor time that it and every process below it have used so far, in the system's
  // ticks; nothing when the system cannot tell.
  virtual std::optional<long long> processor_time() = 0;
  // Waits until its channel has something to say, it may have ended, or `limit` has passed; it may
  // return sooner. False when the system cannot wait at all.
  virtual bool wait(std::chrono::milliseconds limit) = 0;
  // Ends it at once, and waits until it has.
  virtual void end() = 0;
  // Lets it run on; it is collected when it ends, while this process runs.
  virtual void leave_running() = 0;
};

// Starts `start.arguments` with standard input from nothing, this process's standard output and
// error, the default handling of every signal, its environment with the three variables set, and
// as its only other open handles the report channel's writing end and the lent sockets. Fails with
// the system's text when it cannot be started. Any thread.
Result<std::unique_ptr<StartedLauncher>> start_launcher(const LauncherStart& start);

// ---- A launcher started that way

// The writing end of the report channel. One thread.
class ReportChannel {
 public:
  virtual ~ReportChannel() = default;
  // Says that this launcher is up, and closes the channel.
  virtual void report_up() = 0;
};

// The report channel that `variable` names in this process's environment, when it names one: the
// variable is removed, and the channel is kept from the programs this process starts. Main thread,
// before any thread or program is started.
std::unique_ptr<ReportChannel> take_report_channel(const char* variable);

// A watch over the process that started this one, until it ends. Any thread.
class StarterWatch {
 public:
  virtual ~StarterWatch() = default;
  // Whether it is still this process's parent (a process that ended leaves its children to
  // another).
  virtual bool still_parent() const = 0;
  // Whether it has begun to end (it runs no code of its own any more).
  virtual bool ending() const = 0;
  // Whether its end has been seen, without waiting.
  virtual bool ended() const = 0;
  // The program file it runs now, when the system tells it.
  virtual std::optional<std::filesystem::path> program() const = 0;
  // Waits up to `limit` for its end; true once it has ended or is no longer this process's parent.
  virtual bool await_end(std::chrono::milliseconds limit) const = 0;
};

// Watches the process that `variable` names in this process's environment (the variable is then
// removed), or, when there is no such variable or it names no process, this process's parent.
// Taken before anything is read about that process, so that the watch names the very process even
// when its number goes to another one once it has ended. Main thread, before any thread is
// started, when `variable` is given; any thread otherwise.
std::unique_ptr<StarterWatch> watch_starter(const char* variable = nullptr);

// ---- Folders and files

// Exchanges the two folders in one step: each path then names the other's content.
Status exchange_folders(const std::filesystem::path& a, const std::filesystem::path& b);

// Makes a new folder that only this user may open, named `prefix` followed by six characters.
Result<std::filesystem::path> make_private_unique_folder(const std::string& prefix);

// What the update's checks ask of a file or folder, `path` itself (a link is not followed).
struct FileFacts {
  bool folder = false;
  bool regular_file = false;
  // It belongs to the user this process acts for (the one that owns what this process makes).
  bool own = false;
  // Names the file while it exists: another file, even one at the same path later, has another.
  std::string identity;
};
std::optional<FileFacts> file_facts(const std::filesystem::path& path);

// Whether this user may add, remove and rename the entries of `folder`.
bool may_change_entries(const std::filesystem::path& folder);

// Whether this user may rename `entry` within its folder: it may change the folder's entries, and
// where others share the folder (one like /tmp, where only owners may rename) this user owns the
// folder or the entry.
bool may_rename(const std::filesystem::path& entry);

// Whether this user may run `program`.
bool may_run(const std::filesystem::path& program);

// The bytes of the small regular file `path` of this user, read without following a link and
// without waiting on anything that is not a file; nothing when it is not one or holds `limit`
// bytes or more.
std::optional<std::string> read_own_small_file(const std::filesystem::path& path, std::size_t limit);

// This user's number, as a text for names of this user's own files.
std::string this_user_text();

// The program this process runs now: a folder renamed meanwhile gives its new path.
std::optional<std::filesystem::path> this_process_program();

// ---- Locks

// A lock file in a private folder. One thread.
class LockFile {
 public:
  enum class Mode { shared, alone };
  virtual ~LockFile() = default;
  // Takes the lock in `mode` without waiting: false while another holds it so that it cannot be
  // taken now, an error when it cannot be taken at all. It is let go when this is dropped (or this
  // process ends, whichever way).
  virtual Result<bool> try_take(Mode mode) = 0;
};

// A folder of this user's that no one else may use. Any thread.
class PrivateFolder {
 public:
  virtual ~PrivateFolder() = default;
  // Opens the lock file `name` in it, making it (for this user alone) when missing: only a regular
  // file of this user, never through a link.
  virtual Result<std::unique_ptr<LockFile>> open_lock(const std::string& name) = 0;
};

// Opens `folder`, making it (for this user alone) when missing, and accepts it only as a real
// folder, not a link, owned by this user and closed to everyone else. What is judged is the folder
// opened, so nothing can be swapped in between the check and the use.
Result<std::unique_ptr<PrivateFolder>> open_private_folder(const std::filesystem::path& folder);

// ---- This process

// Runs `arguments` (the program, a path, first) in this process's place, with `lent` open in it
// and named in its environment; everything else of this process that closes at such a start
// closes. Returns only when it cannot be done, with the system's text, leaving this process as it
// was. Main thread, with no other thread that must finish its work.
std::string replace_this_process(const std::vector<std::string>& arguments, const LentSockets& lent = {});

}  // namespace vessmark
