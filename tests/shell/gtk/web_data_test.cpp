// What pages stored where the web engine kept it by default (a folder of the program's name in the
// user's data folder) moves once to the web view's folder that the launcher names, so that an update
// keeps a player's stored choices; it is never taken from a relative data folder, nor moved over a
// folder that is already there.
#include "shell/gtk/gtk_shell_impl.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "fixtures/temp_dir.hpp"

namespace vessmark::gtk {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(WebData, TheEnginesEarlierFolderMovesOnceToTheLaunchersOwn) {
  struct Case {
    const char* what;
    bool relative_data_home;
    bool earlier_there;
    bool folder_there;
    const char* program;
    bool moved;
  };
  const Case cases[] = {
      {"the first start that names the folder", false, true, false, "vessmark-launcher", true},
      {"a later start", false, true, true, "vessmark-launcher", false},
      {"nothing stored before", false, false, false, "vessmark-launcher", false},
      {"a relative data folder", true, true, false, "vessmark-launcher", false},
      {"no program name", false, true, false, "", false},
      {"a program name that is a path", false, true, false, "../vessmark-launcher", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vessmark::testing::TempDir home;
    const fs::path data_home = home.path() / "share";
    const fs::path earlier = data_home / "vessmark-launcher";
    const fs::path folder = data_home / "net.vessmark.launcher" / "web-view";
    if (c.earlier_there) {
      fs::create_directories(earlier / "storage");
      std::ofstream(earlier / "storage" / "stored") << "muted";
    }
    if (c.folder_there) fs::create_directories(folder);
    const std::string given = c.relative_data_home ? "share" : data_home.string();
    adopt_earlier_web_data(folder, given, c.program);
    EXPECT_EQ(read(folder / "storage" / "stored"), c.moved ? "muted" : "");
    EXPECT_EQ(fs::exists(earlier), c.earlier_there && !c.moved);
  }
}

}  // namespace
}  // namespace vessmark::gtk
