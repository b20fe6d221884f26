#include "launcher_update/interrupted_update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/file_io.hpp"
#include "core/os_error.hpp"
#include "launcher_update/release_tree.hpp"
#include "launcher_update/update_gate.hpp"
#include "platform/process_watch.hpp"

namespace vessmark {
namespace {

std::string identity_text(const struct stat& facts) {
  return std::to_string(facts.st_dev) + " " + std::to_string(facts.st_ino) + "\n";
}

// A real folder of this user, not a link.
bool own_folder(const std::filesystem::path& path, struct stat& facts) {
  return ::lstat(path.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode) && facts.st_uid == ::geteuid();
}

// The note of `staging`: a small regular file of this user, read without following a link.
std::optional<std::string> read_note(const std::filesystem::path& staging) {
  const std::filesystem::path path = staging / replaced_release_note_name;
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat facts {};
  if (!file || ::fstat(file.get(), &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_uid != ::geteuid()) {
    return std::nullopt;
  }
  char text[64];
  const ssize_t size = ::read(file.get(), text, sizeof text);
  if (size <= 0 || static_cast<std::size_t>(size) >= sizeof text) return std::nullopt;
  return std::string(text, static_cast<std::size_t>(size));
}

}  // namespace

Status note_replaced_release(const std::filesystem::path& staging, const InstallFolder& install) {
  struct stat facts {};
  if (::stat(install.folder.c_str(), &facts) != 0) return fail(os_error_text(errno));
  auto note = create_new_file(staging / replaced_release_note_name, 0600);
  if (!note) return fail(note.error());
  const std::string text = identity_text(facts);
  if (::write(note->get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(note->get()) != 0) {
    return fail(os_error_text(errno));
  }
  return sync_folder(staging);
}

std::optional<std::filesystem::path> find_replaced_release(const InstallFolder& install) {
  const std::string prefix = staging_prefix(install.folder);
  std::error_code error;
  std::filesystem::directory_iterator entries(install.folder.parent_path(), error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::filesystem::path staging = entries->path();
    const std::string name = staging.filename().string();
    struct stat facts {};
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6 || !own_folder(staging, facts)) continue;
    const auto note = read_note(staging);
    const std::filesystem::path candidate = staging / install.folder.filename();
    if (!note || !own_folder(candidate, facts) || identity_text(facts) != *note || !is_marked(candidate)) continue;
    return candidate;
  }
  return std::nullopt;
}

Result<std::optional<std::filesystem::path>> put_back_replaced_release(
    const std::filesystem::path& executable, std::chrono::milliseconds gate_limit,
    const std::optional<std::filesystem::path>& gate_folder) {
  using Answer = std::optional<std::filesystem::path>;
  // Whether this process's program has been moved out of the install folder since it started: a
  // swap of another launch's put it in a staging folder.
  const auto moved = [&executable] {
    return installed_launcher_for(process_program(::getpid()).value_or(executable)).has_value();
  };
  auto install = find_install_folder(installed_launcher_for(executable).value_or(executable));
  if (!install) return Answer();
  // Most failed setups have nothing to do with an update: they take no gate.
  if (!moved() && !find_replaced_release(*install)) return Answer();
  auto gate = close_update_gate(*install, gate_limit, gate_folder);
  if (!gate) return fail(gate.error());
  const std::filesystem::path installed = install->folder / install->executable_name;
  // Another launch put the replaced release back meanwhile: this program now lies where that swap
  // moved the release that cannot run.
  if (moved()) return Answer(installed);
  const auto replaced = find_replaced_release(*install);
  if (!replaced) return Answer();
  if (auto swapped = exchange_folders(install->folder, *replaced); !swapped) return fail(swapped.error());
  // The swap outlasts a power cut from here on.
  (void)sync_folder(install->folder.parent_path());
  return Answer(installed);
}

}  // namespace vessmark
