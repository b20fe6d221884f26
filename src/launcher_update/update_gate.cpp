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

// Takes the lock of `lock` in `mode`, trying until `limit` has passed.
bool take(const FileDescriptor& lock, int mode, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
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
  auto lock = open_gate(installed.parent_path());
  if (!lock) return {};
  const bool held = take(*lock, LOCK_SH, limit);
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
  auto lock = open_gate(install.folder);
  if (!lock) return std::unexpected(lock.error());
  if (!take(*lock, LOCK_EX, limit)) return fail("another launch of the launcher is starting; try again in a moment");
  return UpdateGate(std::move(*lock));
}

}  // namespace vessmark
