#pragma once
// Where the launcher lives and how a release replaces it on Linux: the install folder (marked by
// the release that unpacked it), a staging folder beside it on the same file system, the swap of
// the two by one rename, the installed launcher of a program that runs from a folder the swap put
// aside, and the clean-up that the next start does.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "core/result.hpp"
#include "platform/file_system.hpp"  // exchange_folders

namespace vessmark {

// The file a release carries at the top of its folder; only a folder holding it replaces itself.
inline constexpr const char* release_marker_name = ".vessmark-release";

struct InstallFolder {
  std::filesystem::path folder;    // the running launcher's folder, without links
  std::string executable_name;     // the launcher's file name in it
};

// Whether `folder` holds the release marker, as a file. Any thread.
bool is_marked(const std::filesystem::path& folder);

// The start of the names of the staging folders beside `folder` (".{name}.update-"), each followed
// by six characters. Any thread.
std::string staging_prefix(const std::filesystem::path& folder);

// The installed launcher that takes the place of `executable` when that runs from a folder an
// install replaced ("{parent}/.{name}.update-XXXXXX/{name}/{file}" gives "{parent}/{name}/{file}").
// Any thread.
std::optional<std::filesystem::path> installed_launcher_for(const std::filesystem::path& executable);

// The folder of `executable` when it may replace itself: it holds the release marker, and the user
// may write it and its parent. Otherwise a text that says why (a build tree or a system-wide
// install never replaces itself). Any thread.
Result<InstallFolder> find_install_folder(const std::filesystem::path& executable);

// A new private folder ".{name}.update-XXXXXX" beside the install folder. Any thread.
Result<std::filesystem::path> make_staging_folder(const InstallFolder& install);

// What earlier updates left beside the install folder of `executable` (the replaced folders and
// abandoned downloads), only when that folder is a release's: this user's own folders, no links.
// Any thread, but only in the launch that holds single instance: an install of that launch may be
// using one of them, and one it starts later makes a folder that is not among them.
std::vector<std::filesystem::path> replaced_folders(const std::filesystem::path& executable);

// Removes `folders`, each with `remove` once the note that could have put it back is gone. Any thread.
void remove_replaced_folders(std::span<const std::filesystem::path> folders,
                             const std::function<void(const std::filesystem::path&)>& remove =
                                 [](const std::filesystem::path& folder) {
                                   std::error_code ignored;
                                   std::filesystem::remove_all(folder, ignored);
                                 });
// Both at once.
void remove_replaced_folders(const std::filesystem::path& executable,
                             const std::function<void(const std::filesystem::path&)>& remove =
                                 [](const std::filesystem::path& folder) {
                                   std::error_code ignored;
                                   std::filesystem::remove_all(folder, ignored);
                                 });

// What await_replaced_launcher found.
enum class ReplacedLauncher {
  none,       // the process that started this one is no launcher this one replaced
  ended,      // it was one, and it has ended
  running,    // it was one, and it still ran when the limit passed
};

// When the process that started this one is the launcher that just installed this one (it runs
// from a replaced folder beside this launcher's own, or it is already ending and can no longer say
// where it ran from), waits up to `limit` for it to end, so that this launch becomes the one
// running instance instead of handing over to the old one. Main thread, before the shell runs.
ReplacedLauncher await_replaced_launcher(const std::filesystem::path& executable,
                                         std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace vessmark
