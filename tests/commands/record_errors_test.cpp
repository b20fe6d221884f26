// A record that cannot be saved says which file: the player reads the path before the system's
// text, whichever record it is and whichever step failed, and the old record stays.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/launcher_config.hpp"
#include "commands/profiles.hpp"
#include "core/file_io.hpp"
#include "fixtures/file_size_limit.hpp"
#include "fixtures/temp_dir.hpp"
#include "shell/window_state.hpp"
#include "updater/installed_record.hpp"

namespace vessmark {
namespace {

namespace fs = std::filesystem;

TEST(RecordErrors, AFailedSaveNamesItsFile) {
  const struct {
    const char* name;
    std::function<Status(const fs::path& folder)> save;  // saves the record into `folder`
  } records[] = {
      {"launcher.json",
       [](const fs::path& folder) {
         return store_launcher_config(folder / "launcher.json", default_launcher_config());
       }},
      {"profiles.json", [](const fs::path& folder) { return write_profiles(folder / "profiles.json", {Profile{}}); }},
      {".window-state.json",
       [](const fs::path& folder) {
         return write_window_states(folder / ".window-state.json", {{"game", WindowState{}}});
       }},
      {"installed.json",
       [](const fs::path& folder) {
         return write_installed_record(folder, Installed{"r1", std::nullopt, 0});
       }},
  };
  const struct {
    const char* name;
    std::function<void(const fs::path& file)> fault;
    bool full_disk;  // no byte of the save fits
    const char* text;
  } faults[] = {
      {"the folder is gone", [](const fs::path& file) { fs::remove_all(file.parent_path()); }, false,
       "No such file or directory (os error 2)"},
      // Root may write any file: a folder in the record's place stands in for one that cannot be
      // replaced.
      {"a folder in the record's place",
       [](const fs::path& file) {
         fs::remove(file);
         fs::create_directory(file);
       },
       false, "Is a directory (os error 21)"},
      {"no byte fits", [](const fs::path&) {}, true, "File too large (os error 27)"},
  };
  for (const auto& record : records) {
    for (const auto& fault : faults) {
      SCOPED_TRACE(std::string(record.name) + ", " + fault.name);
      testing::TempDir dir;
      const fs::path folder = dir.path() / "records";
      fs::create_directory(folder);
      ASSERT_TRUE(record.save(folder));
      const fs::path file = folder / record.name;
      fault.fault(file);
      const auto before = fs::exists(folder) ? testing::entry_names(folder) : std::vector<std::string>{};
      const std::string old = fs::is_regular_file(file) ? read_file(file, record_file_cap).value_or("") : "";
      Status saved;
      {
        std::optional<test::FileSizeLimit> limit;
        if (fault.full_disk) limit.emplace(0);
        saved = record.save(folder);
      }
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), file.string() + ": " + fault.text);
      // Nothing changed: the old record, and no temporary file beside it.
      EXPECT_EQ(fs::exists(folder) ? testing::entry_names(folder) : std::vector<std::string>{}, before);
      if (fs::is_regular_file(file)) {
        EXPECT_EQ(read_file(file, record_file_cap).value_or(""), old);
      }
    }
  }
}

}  // namespace
}  // namespace vessmark
