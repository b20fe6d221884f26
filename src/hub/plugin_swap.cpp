#include "hub/plugin_swap.hpp"

#include <optional>
#include <set>
#include <system_error>

#include "core/durable_files.hpp"
#include "core/os_error.hpp"
#include "hub/plugin_manifest.hpp"
#include "hub/plugin_removal.hpp"
#include "platform/file_system.hpp"

namespace vessmark {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view staging_prefix = ".partial-";
constexpr std::string_view aside_prefix = ".old-";

// Whether anything (a link itself included) has that name; an entry that cannot be looked at counts
// as there, so that nothing is put in its place.
bool entry_exists(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  return fs::exists(status) || (error && error != std::errc::no_such_file_or_directory);
}

}  // namespace

std::string plugin_staging_name(std::string_view id) { return std::string(staging_prefix) + std::string(id); }
std::string plugin_aside_name(std::string_view id) { return std::string(aside_prefix) + std::string(id); }

Status swap_plugin_into_place(const fs::path& user_root, const std::string& id, std::string_view name) {
  const fs::path staging = user_root / plugin_staging_name(id);
  const fs::path final_folder = user_root / id;
  const fs::path aside = user_root / plugin_aside_name(id);
  std::error_code error;
  const bool installed = entry_exists(final_folder);
  if (installed) {
    // What an earlier swap left aside beside a plugin in place is only leftovers. Beside none it is
    // the old plugin that could not be put back: kept until the new one has the name.
    fs::remove_all(aside, error);
    auto exchanged = exchange_folders_where_supported(staging, final_folder);
    if (!exchanged) return fail("could not replace " + id + ": " + exchanged.error());
    if (*exchanged) {
      if (auto flushed = sync_folder(user_root); !flushed) return fail(std::string(name) + ": " + flushed.error());
      fs::remove_all(staging, error);
      return {};
    }
    fs::rename(final_folder, aside, error);
    if (error) return fail("could not replace " + id + ": " + os_error_text(error));
  }
  fs::rename(staging, final_folder, error);
  if (error) {
    const std::string text = "could not install " + id + ": " + os_error_text(error);
    std::error_code ignored;
    if (installed) fs::rename(aside, final_folder, ignored);
    return fail(text);
  }
  if (auto flushed = sync_folder(user_root); !flushed) return fail(std::string(name) + ": " + flushed.error());
  fs::remove_all(aside, error);
  return {};
}

void clear_interrupted_plugin_installs(const fs::path& user_root) {
  std::set<std::string> ids;
  std::error_code error;
  for (fs::directory_iterator entry(user_root, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    for (const std::string_view prefix : {staging_prefix, aside_prefix}) {
      if (!name.starts_with(prefix)) continue;
      const std::string id = name.substr(prefix.size());
      if (is_valid_plugin_id(id)) ids.insert(id);
    }
  }
  bool restored = false;
  for (const std::string& id : ids) {
    const fs::path staging = user_root / plugin_staging_name(id);
    const fs::path aside = user_root / plugin_aside_name(id);
    const fs::path final_folder = user_root / id;
    // An install of another launcher fills the staging folder (the launcher that an update of the
    // launcher replaced may still be installing): this id's folders are that install's.
    std::optional<FileDescriptor> hold;
    if (fs::is_directory(fs::symlink_status(staging, error))) {
      auto held = lock_folder(staging);
      if (held && !*held) continue;
      if (held) hold = std::move(*held);
    }
    if (entry_exists(aside)) {
      if (entry_exists(final_folder)) {
        // The new plugin has the name: what lies aside is the old one, left to remove.
        fs::remove_all(aside, error);
      } else if (is_hub_install_folder(aside)) {
        // A kill came between the two renames: the old plugin goes back.
        fs::rename(aside, final_folder, error);
        restored = restored || !error;
      }
    }
    // What was being downloaded, or the old plugin that an exchange left under the staging name.
    if (hold) fs::remove_all(staging, error);
  }
  // On the disk before anything else changes the folder, so that the name it has again stays.
  if (restored) (void)sync_folder(user_root);
}

}  // namespace vessmark
