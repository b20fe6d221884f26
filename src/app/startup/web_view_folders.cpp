#include "app/startup/web_view_folders.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <iostream>
#include <string>
#include <system_error>

#include "core/durable_files.hpp"
#include "core/folder_copy.hpp"
#include "core/os_error.hpp"

namespace vessmark {
namespace {

namespace fs = std::filesystem;

constexpr const char* web_view_folder_name = "web-view";
// Decisions do not loop, but a file system that changes under the start must not keep it here.
constexpr int most_steps = 16;

fs::path with_suffix(const fs::path& path, const char* suffix) {
  fs::path named = path;
  named += suffix;
  return named;
}

// A folder, or a link to one: the earlier release's engine followed a link there.
bool folder_at(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(fs::status(path, error));
}

bool anything_at(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// Renames `from` to `to`, never over anything there, and flushes both folders' entries; 0 or the
// system's error number.
int rename_durably(const fs::path& from, const fs::path& to) {
  std::error_code made;
  fs::create_directories(to.parent_path(), made);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return errno;
  (void)sync_folder(to.parent_path());
  if (from.parent_path() != to.parent_path()) (void)sync_folder(from.parent_path());
  return 0;
}

std::string failure_text(const fs::path& path, int error) { return path.string() + ": " + os_error_text(error); }

fs::path settle_web_data(const fs::path& folder, const fs::path& earlier) {
  const fs::path aside = with_suffix(earlier, ".moving");
  const fs::path staging = with_suffix(folder, ".partial");
  WebDataFacts facts;
  std::string why = "the file system kept changing";
  const auto stays_in = [&why](const fs::path& kept) {
    std::cerr << "vessmark: what the pages stored stays in " << kept.string() << ": " << why << std::endl;
    return kept;
  };
  for (int step = 0; step < most_steps; ++step) {
    facts.folder = anything_at(folder);
    facts.earlier = folder_at(earlier);
    facts.aside = folder_at(aside);
    switch (next_web_data_step(facts)) {
      case WebDataStep::use_folder: return folder;
      case WebDataStep::use_earlier: return stays_in(earlier);
      case WebDataStep::use_aside: return stays_in(aside);
      case WebDataStep::rename_earlier:
        if (const int error = rename_durably(earlier, folder); error != 0) {
          facts.rename_failed = true;
          facts.other_disk = error == EXDEV;
          why = failure_text(earlier, error);
        }
        break;
      case WebDataStep::set_aside:
        if (const int error = rename_durably(earlier, aside); error != 0) {
          facts.set_aside_failed = true;
          why = failure_text(earlier, error);
        }
        break;
      case WebDataStep::copy_aside: {
        std::error_code made;
        fs::create_directories(folder.parent_path(), made);
        if (auto copied = copy_folder_durably(aside, folder, staging); !copied) {
          facts.copy_failed = true;
          why = copied.error();
        }
        break;
      }
      case WebDataStep::put_back:
        if (const int error = rename_durably(aside, earlier); error != 0) facts.put_back_failed = true;
        break;
      case WebDataStep::clear_aside: {
        std::error_code error;
        fs::remove_all(aside, error);
        if (error) {
          facts.clear_failed = true;
          std::cerr << "vessmark: " << aside.string() << ", copied to " << folder.string()
                    << ", could not be removed: " << os_error_text(error) << std::endl;
        } else {
          (void)sync_folder(aside.parent_path());
        }
        break;
      }
    }
  }
  return stays_in(facts.folder || !facts.earlier ? folder : earlier);
}

// What the engine cached can be made again: the earlier cache is renamed into place where that is
// one step, and otherwise removed (a link there is left alone: what it leads to is not the engine's).
void settle_web_cache(const fs::path& folder, const fs::path& earlier) {
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(earlier, error)) || error) return;
  if (!anything_at(folder) && rename_durably(earlier, folder) == 0) return;
  fs::remove_all(earlier, error);
  if (error) {
    std::cerr << "vessmark: the web view's earlier cache could not be removed: " << failure_text(earlier, error.value())
              << std::endl;
  }
}

}  // namespace

WebFolders launcher_web_folders(const KnownFolders& folders) {
  WebFolders own;
  if (auto local = folders.folder(KnownFolder::local_app_data)) own.data = *local / web_view_folder_name;
  if (auto cache = folders.folder(KnownFolder::local_cache)) own.cache = *cache / web_view_folder_name;
  return own;
}

WebFolders earlier_web_folders(const KnownFolders& folders) {
  WebFolders earlier;
  if (auto local = folders.folder(KnownFolder::local_app_data)) {
    earlier.data = local->parent_path() / earlier_web_view_program;
  }
  if (auto cache = folders.folder(KnownFolder::local_cache)) {
    earlier.cache = cache->parent_path() / earlier_web_view_program;
  }
  return earlier;
}

WebDataStep next_web_data_step(const WebDataFacts& facts) {
  // The launcher's folder appears whole or not at all (a rename, or a flushed copy renamed into
  // place): beside it, a set-aside folder is a copy's leftover.
  if (facts.folder) return facts.aside && !facts.clear_failed ? WebDataStep::clear_aside : WebDataStep::use_folder;
  if (facts.aside) {
    if (!facts.copy_failed) return WebDataStep::copy_aside;
    if (!facts.earlier && !facts.put_back_failed) return WebDataStep::put_back;
    return WebDataStep::use_aside;
  }
  if (!facts.earlier) return WebDataStep::use_folder;
  if (!facts.rename_failed) return WebDataStep::rename_earlier;
  // Set aside first: a start cut short mid-copy then finds the copy's source whole, under a name no
  // earlier release writes to, and copies again.
  if (facts.other_disk && !facts.set_aside_failed && !facts.copy_failed) return WebDataStep::set_aside;
  return WebDataStep::use_earlier;
}

WebFolders settle_web_folders(const WebFolders& own, const WebFolders& earlier) {
  WebFolders used = own;
  if (!own.data.empty() && !earlier.data.empty()) used.data = settle_web_data(own.data, earlier.data);
  if (!own.cache.empty() && !earlier.cache.empty()) settle_web_cache(own.cache, earlier.cache);
  return used;
}

}  // namespace vessmark
