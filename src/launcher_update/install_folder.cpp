#include "launcher_update/install_folder.hpp"

#include <optional>
#include <system_error>

#include "core/durable_files.hpp"
#include "launcher_update/interrupted_update.hpp"
#include "platform/file_system.hpp"
#include "platform/reporting_program.hpp"

namespace vessmark {
namespace {

// Whether this process must wait for `parent`: it runs from "{staging}/{name}", where the swap put
// the old launcher's folder, or none of its threads has a program any more and it is ending, in which
// case where it ran from cannot be told, it may well be the old launcher, and its end is near.
bool parent_to_await(const StarterWatch& parent, const std::filesystem::path& folder) {
  const auto parent_program = parent.program();
  const auto parent_folder = parent_program ? std::optional(parent_program->parent_path()) : std::nullopt;
  if (!parent_folder) return parent.ending();
  return parent_folder->filename() == folder.filename() &&
         parent_folder->parent_path().parent_path() == folder.parent_path() &&
         parent_folder->parent_path().filename().string().starts_with(staging_prefix(folder));
}

}  // namespace

std::string staging_prefix(const std::filesystem::path& folder) { return "." + folder.filename().string() + ".update-"; }

std::optional<std::filesystem::path> installed_launcher_for(const std::filesystem::path& executable) {
  const std::filesystem::path folder = executable.parent_path();
  const std::filesystem::path staging = folder.parent_path();
  const std::string name = staging.filename().string();
  const std::string prefix = staging_prefix(folder);
  if (folder.filename().empty() || !name.starts_with(prefix) || name.size() != prefix.size() + 6) return std::nullopt;
  return staging.parent_path() / folder.filename() / executable.filename();
}

bool is_marked(const std::filesystem::path& folder) {
  const auto facts = file_facts(folder / release_marker_name);
  return facts && facts->regular_file;
}

Result<InstallFolder> find_install_folder(const std::filesystem::path& executable) {
  std::error_code error;
  const std::filesystem::path file = std::filesystem::canonical(executable, error);
  if (error) return fail("the launcher's own file cannot be found: " + error.message());
  const std::filesystem::path folder = file.parent_path();
  if (!is_marked(folder)) {
    return fail("this launcher was not installed from a release archive, so it cannot replace itself");
  }
  // The swap renames the folder in its parent; in a shared parent (like /tmp) only an owner may,
  // and the swap would fail only after the whole download.
  if (folder.parent_path() == folder || !may_change_entries(folder) || !may_rename(folder)) {
    return fail("the launcher's folder " + folder.string() + " cannot be changed by this user, so it cannot replace itself");
  }
  return InstallFolder{folder, file.filename().string()};
}

Result<std::filesystem::path> make_staging_folder(const InstallFolder& install) {
  return make_private_unique_folder((install.folder.parent_path() / staging_prefix(install.folder)).string());
}

std::vector<std::filesystem::path> replaced_folders(const std::filesystem::path& executable) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::canonical(executable, error).parent_path();
  if (error || !is_marked(folder)) return found;
  const std::string prefix = staging_prefix(folder);
  // Without exceptions: this runs in the setup hook, where a throw would end the launcher.
  std::filesystem::directory_iterator entries(folder.parent_path(), error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::filesystem::path path = entries->path();
    const std::string name = path.filename().string();
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) continue;
    // Only real folders of this user: never a link someone put there.
    const auto facts = file_facts(path);
    if (!facts || !facts->folder || !facts->own) continue;
    found.push_back(path);
  }
  return found;
}

void remove_replaced_folders(std::span<const std::filesystem::path> folders,
                             const std::function<void(const std::filesystem::path&)>& remove) {
  for (const std::filesystem::path& path : folders) {
    // Looked at again: a while may have passed since it was found.
    const auto facts = file_facts(path);
    if (!facts || !facts->folder || !facts->own) continue;
    // The note that names the replaced release goes first: a removal cut short (a kill, a power
    // cut) leaves a part of that release, which a later start whose setup fails must never put back.
    std::error_code ignored;
    std::filesystem::remove(path / replaced_release_note_name, ignored);
    if (std::filesystem::symlink_status(path / replaced_release_note_name, ignored).type() !=
        std::filesystem::file_type::not_found) {
      continue;
    }
    (void)sync_folder(path);
    remove(path);
  }
}

void remove_replaced_folders(const std::filesystem::path& executable,
                             const std::function<void(const std::filesystem::path&)>& remove) {
  remove_replaced_folders(replaced_folders(executable), remove);
}

ReplacedLauncher await_replaced_launcher(const std::filesystem::path& executable, std::chrono::milliseconds limit) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::canonical(executable, error).parent_path();
  if (error || !is_marked(folder)) return ReplacedLauncher::none;
  // Taken before the parent is looked at, so that it names this very process even when the number
  // goes to another one once the parent has ended.
  const auto parent = watch_starter();
  const bool replaced = parent_to_await(*parent, folder);
  // Once this process has another parent, the old one has ended, and what was read may be another
  // process's that got its number.
  if (!parent->still_parent() || !replaced) return ReplacedLauncher::none;
  return parent->await_end(limit) ? ReplacedLauncher::ended : ReplacedLauncher::running;
}

}  // namespace vessmark
