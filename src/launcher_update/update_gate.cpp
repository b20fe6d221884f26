#include "launcher_update/update_gate.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "core/os_error.hpp"

namespace vessmark {
namespace {

using Clock = std::chrono::steady_clock;

// The folder that holds the install folder, which every launch of it finds and an install never
// moves (the install folder itself is swapped): its lock is the gate, and no file is left anywhere.
Result<FileDescriptor> open_gate(const std::filesystem::path& install_folder) {
  const std::filesystem::path path = install_folder.parent_path();
  FileDescriptor lock(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!lock) return fail("cannot open " + path.string() + ": " + os_error_text(errno));
  return lock;
}

// The install folder itself, which an install holds alone while it waits for the gate. A launch
// holds it shared only for the moment it takes the gate, so an install is not kept from the gate
// by launches that keep coming, each holding the gate a while: from the install's first step on,
// new launches wait before the gate while those already in it finish. The folder is swapped only
// after the gate is closed; a launch that opens the new one then meets the closed gate.
Result<FileDescriptor> open_turnstile(const std::filesystem::path& install_folder) {
  FileDescriptor lock(::open(install_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!lock) return fail("cannot open " + install_folder.string() + ": " + os_error_text(errno));
  return lock;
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
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fallback;
  std::string text = exe.string();
  if (constexpr std::string_view deleted = " (deleted)"; text.ends_with(deleted)) text.resize(text.size() - deleted.size());
  return text;
}

}  // namespace

std::optional<std::filesystem::path> installed_launcher_for(const std::filesystem::path& executable) {
  const std::filesystem::path folder = executable.parent_path();
  const std::filesystem::path staging = folder.parent_path();
  const std::string name = staging.filename().string();
  const std::string prefix = staging_prefix(folder);
  if (folder.filename().empty() || !name.starts_with(prefix) || name.size() != prefix.size() + 6) return std::nullopt;
  return staging.parent_path() / folder.filename() / executable.filename();
}

UpdateGate enter_update_gate(const std::filesystem::path& executable, const std::vector<std::string>& args,
                             std::chrono::milliseconds limit) {
  const std::filesystem::path installed = installed_launcher_for(executable).value_or(executable);
  if (!is_marked(installed.parent_path())) return {};
  const auto deadline = Clock::now() + limit;
  auto lock = open_gate(installed.parent_path());
  if (!lock) return {};
  auto turnstile = open_turnstile(installed.parent_path());
  const bool held = (!turnstile || take(*turnstile, LOCK_SH, deadline)) && take(*lock, LOCK_SH, deadline);
  if (turnstile) *turnstile = FileDescriptor();
  // An install may have swapped the folders while this launch waited: look again.
  if (auto replaced = installed_launcher_for(own_program(executable)); replaced && ::access(replaced->c_str(), X_OK) == 0) {
    std::vector<std::string> arguments = args;
    if (arguments.empty()) arguments.emplace_back();
    arguments.front() = replaced->string();
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The gate's descriptor closes on exec; the installed launcher takes it anew.
    ::execv(replaced->c_str(), argv.data());
  }
  if (!held) return {};
  return UpdateGate(std::move(*lock));
}

Result<UpdateGate> close_update_gate(const InstallFolder& install, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  auto lock = open_gate(install.folder);
  if (!lock) return std::unexpected(lock.error());
  auto turnstile = open_turnstile(install.folder);
  if (!turnstile) return std::unexpected(turnstile.error());
  if (!take(*turnstile, LOCK_EX, deadline) || !take(*lock, LOCK_EX, deadline)) {
    return fail("another launch of the launcher is starting; try again in a moment");
  }
  // The turnstile is let go on return: the launches that waited before it now wait at the gate.
  return UpdateGate(std::move(*lock));
}

}  // namespace vessmark
