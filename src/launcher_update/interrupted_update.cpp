#include "launcher_update/interrupted_update.hpp"

#include <string>
#include <system_error>

#include "core/durable_files.hpp"
#include "launcher_update/update_gate.hpp"
#include "platform/file_system.hpp"
#include "platform/reporting_program.hpp"

namespace vessmark {
namespace {

// A real folder of this user, not a link.
std::optional<FileFacts> own_folder(const std::filesystem::path& path) {
  auto facts = file_facts(path);
  if (!facts || !facts->folder || !facts->own) return std::nullopt;
  return facts;
}

// The note's text: the identity of the folder it names.
std::string note_text(const FileFacts& folder) { return folder.identity + "\n"; }

// The note of `staging`: a small regular file of this user, read without following a link.
std::optional<std::string> read_note(const std::filesystem::path& staging) {
  return read_own_small_file(staging / replaced_release_note_name, 64);
}

}  // namespace

Status note_replaced_release(const std::filesystem::path& staging, const InstallFolder& install) {
  // The install folder is a path without links: its own facts are the folder's.
  const auto facts = file_facts(install.folder);
  if (!facts) return fail("the install folder " + install.folder.string() + " cannot be inspected");
  return write_new_file_durably(staging / replaced_release_note_name, note_text(*facts),
                                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

std::optional<std::filesystem::path> find_replaced_release(const InstallFolder& install) {
  const std::string prefix = staging_prefix(install.folder);
  std::error_code error;
  std::filesystem::directory_iterator entries(install.folder.parent_path(), error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::filesystem::path staging = entries->path();
    const std::string name = staging.filename().string();
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6 || !own_folder(staging)) continue;
    const auto note = read_note(staging);
    const std::filesystem::path candidate = staging / install.folder.filename();
    const auto facts = own_folder(candidate);
    if (!note || !facts || note_text(*facts) != *note || !is_marked(candidate)) continue;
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
    return installed_launcher_for(this_process_program().value_or(executable)).has_value();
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
