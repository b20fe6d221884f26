#include "launcher_update/update_gate.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "core/os_error.hpp"
#include "core/sha256.hpp"
#include "platform/process_watch.hpp"

namespace vessmark {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view gate_folder_name = "net.vessmark.launcher";

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Opens `folder`, making it (mode 0700) when missing, and accepts it only as a real folder, not a
// link, owned by this user and closed to everyone else. What is judged is the folder opened, so
// nothing can be swapped in between the check and the use.
Result<FileDescriptor> open_private_folder(const std::filesystem::path& folder) {
  const std::string& name = folder.native();
  constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  FileDescriptor opened(::open(name.c_str(), flags));
  if (!opened && errno == ENOENT) {
    if (::mkdir(name.c_str(), 0700) == 0) {
      // The creation mask may have taken the owner's own rights; nobody else can have changed it.
      (void)::chmod(name.c_str(), 0700);
    } else if (errno != EEXIST) {
      return fail("cannot create " + name + ": " + os_error_text(errno));
    }
    opened = FileDescriptor(::open(name.c_str(), flags));
  }
  if (!opened) {
    if (errno == ELOOP || errno == ENOTDIR) return fail(name + " is not a folder");
    return fail("cannot open " + name + ": " + os_error_text(errno));
  }
  struct stat facts {};
  if (::fstat(opened.get(), &facts) != 0) return fail("cannot inspect " + name + ": " + os_error_text(errno));
  if (facts.st_uid != ::geteuid()) return fail(name + " belongs to another user");
  if ((facts.st_mode & 0077) != 0) return fail(name + " is open to other users (mode " + mode_text(facts.st_mode) + ")");
  return opened;
}

// Opens one lock file in the private folder `folder`, making it (mode 0600) when missing.
Result<FileDescriptor> open_lock(const FileDescriptor& folder, const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  FileDescriptor lock(::openat(folder.get(), name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock) return fail("cannot open " + path.string() + ": " + os_error_text(errno));
  struct stat facts {};
  if (::fstat(lock.get(), &facts) != 0) return fail("cannot inspect " + path.string() + ": " + os_error_text(errno));
  if (!S_ISREG(facts.st_mode) || facts.st_uid != ::geteuid()) return fail(path.string() + " is no lock of this user");
  return lock;
}

struct GateLocks {
  // The gate itself: launches hold it shared from their start until they are the running instance
  // or have handed over; an install holds it alone.
  FileDescriptor gate;
  // The turnstile, which an install holds alone while it waits for the gate. A launch holds it
  // shared only for the moment it takes the gate, so an install is not kept from the gate by
  // launches that keep coming, each holding the gate a while: from the install's first step on,
  // new launches wait before the gate while those already in it finish.
  FileDescriptor turnstile;
};

Result<GateLocks> open_gate_locks(const std::filesystem::path& install_folder,
                                  const std::optional<std::filesystem::path>& folder) {
  const std::filesystem::path where = folder ? *folder : update_gate_folder();
  auto opened = open_private_folder(where);
  if (!opened) return std::unexpected(opened.error());
  const auto [gate_path, turnstile_path] = update_gate_files(where, install_folder);
  auto gate = open_lock(*opened, gate_path);
  if (!gate) return std::unexpected(gate.error());
  auto turnstile = open_lock(*opened, turnstile_path);
  if (!turnstile) return std::unexpected(turnstile.error());
  return GateLocks{std::move(*gate), std::move(*turnstile)};
}

// Takes the lock of `lock` in `mode`, trying until `deadline`.
bool take(const FileDescriptor& lock, int mode, Clock::time_point deadline) {
  while (::flock(lock.get(), mode | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The program this process runs now: a folder renamed meanwhile gives its new path.
std::filesystem::path own_program(const std::filesystem::path& fallback) {
  return process_program(::getpid()).value_or(fallback);
}

}  // namespace

std::filesystem::path update_gate_folder(const char* runtime) {
  if (runtime != nullptr && std::filesystem::path(runtime).is_absolute()) {
    return std::filesystem::path(runtime) / gate_folder_name;
  }
  return std::filesystem::path("/tmp") / (std::string(gate_folder_name) + "-" + std::to_string(::geteuid()));
}

std::filesystem::path update_gate_folder() { return update_gate_folder(std::getenv("XDG_RUNTIME_DIR")); }

std::pair<std::filesystem::path, std::filesystem::path> update_gate_files(const std::filesystem::path& folder,
                                                                          const std::filesystem::path& install_folder) {
  const std::string digest = sha256_hex(install_folder.native()).substr(0, 32);
  return {folder / ("update-gate-" + digest), folder / ("update-turnstile-" + digest)};
}

std::optional<std::filesystem::path> installed_launcher_for(const std::filesystem::path& executable) {
  const std::filesystem::path folder = executable.parent_path();
  const std::filesystem::path staging = folder.parent_path();
  const std::string name = staging.filename().string();
  const std::string prefix = staging_prefix(folder);
  if (folder.filename().empty() || !name.starts_with(prefix) || name.size() != prefix.size() + 6) return std::nullopt;
  return staging.parent_path() / folder.filename() / executable.filename();
}

Result<UpdateGate> enter_update_gate(const std::filesystem::path& executable, const std::vector<std::string>& args,
                                     std::chrono::milliseconds limit, const std::optional<std::filesystem::path>& folder) {
  // Only a launcher that may replace itself has a gate: no install can run where this user cannot
  // change the install folder, and nothing else need wait.
  auto install = find_install_folder(installed_launcher_for(executable).value_or(executable));
  if (!install) return UpdateGate();
  const auto deadline = Clock::now() + limit;
  auto locks = open_gate_locks(install->folder, folder);
  if (!locks) return UpdateGate();
  const bool held = take(locks->turnstile, LOCK_SH, deadline) && take(locks->gate, LOCK_SH, deadline);
  locks->turnstile = FileDescriptor();
  // An install may have swapped the folders while this launch waited: look again.
  if (auto replaced = installed_launcher_for(own_program(executable)); replaced && ::access(replaced->c_str(), X_OK) == 0) {
    start_in_own_place(*replaced, args);
  }
  if (!held) return fail(update_gate_closed_text);
  return UpdateGate(std::move(locks->gate));
}

std::vector<std::string> arguments_for(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> arguments = args;
  if (arguments.empty()) arguments.emplace_back();
  arguments.front() = program.string();
  return arguments;
}

void start_in_own_place(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> arguments = arguments_for(program, args);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // The gate's descriptors close on exec; the program started takes the gate anew.
  ::execv(program.c_str(), argv.data());
}

Status check_update_gate(const InstallFolder& install, const std::optional<std::filesystem::path>& folder) {
  if (auto locks = open_gate_locks(install.folder, folder); !locks) return fail("the update gate cannot be used: " + locks.error());
  return {};
}

Result<UpdateGate> close_update_gate(const InstallFolder& install, std::chrono::milliseconds limit,
                                     const std::optional<std::filesystem::path>& folder) {
  const auto deadline = Clock::now() + limit;
  auto locks = open_gate_locks(install.folder, folder);
  if (!locks) return fail("the update gate cannot be used: " + locks.error());
  if (!take(locks->turnstile, LOCK_EX, deadline) || !take(locks->gate, LOCK_EX, deadline)) {
    return fail("another launch of the launcher is starting; try again in a moment");
  }
  // The turnstile is let go on return: the launches that waited before it now wait at the gate.
  return UpdateGate(std::move(locks->gate));
}

}  // namespace vessmark
