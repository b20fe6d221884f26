#include "platform/linux/xdg_known_folders.hpp"

#include <gtest/gtest.h>

#include <glib.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "fixtures/temp_dir.hpp"
#include "platform/linux/process_facts.hpp"

namespace vessmark {
namespace {

using std::filesystem::path;
using Variables = std::map<std::string, std::string>;

constexpr const char* app = "net.vessmark.launcher";

// Turns success and failure into one string, with error: in front of a failure, so a case table
// can list both outcomes in one column.
std::string folder_or_error(const Variables& variables, KnownFolder which) {
  XdgKnownFolders folders(std::make_shared<FixedEnvironment>(variables), app);
  auto found = folders.folder(which);
  return found ? found->string() : "error: " + found.error();
}

TEST(XdgKnownFolders, BaseDirectoriesFollowTheVariablesWithHomeDefaults) {
  struct Case {
    Variables variables;
    KnownFolder which;
    std::string expected;
  };
  // Worked case: with only XDG_CONFIG_HOME=/cfg the config folder is /cfg plus the app name, no
  // HOME needed, while pictures without HOME reports it unset; a 300-character relative HOME is
  // quoted cut to its first 120 characters followed by ...
  const Case cases[] = {
      {{{"HOME", "/home/ann"}}, KnownFolder::roaming_app_data, "/home/ann/.config/net.vessmark.launcher"},
      {{{"HOME", "/home/ann"}}, KnownFolder::local_app_data, "/home/ann/.local/share/net.vessmark.launcher"},
      {{{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "/cfg"}}, KnownFolder::roaming_app_data, "/cfg/net.vessmark.launcher"},
      {{{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/data"}}, KnownFolder::local_app_data, "/data/net.vessmark.launcher"},
      // Empty and relative values are ignored, as the base-directory rules say.
      {{{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", ""}}, KnownFolder::roaming_app_data, "/home/ann/.config/net.vessmark.launcher"},
      {{{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "rel/data"}}, KnownFolder::local_app_data, "/home/ann/.local/share/net.vessmark.launcher"},
      {{{"HOME", "/home/ann"}}, KnownFolder::local_cache, "/home/ann/.cache/net.vessmark.launcher"},
      {{{"HOME", "/home/ann"}, {"XDG_CACHE_HOME", "/cache"}}, KnownFolder::local_cache, "/cache/net.vessmark.launcher"},
      {{{"HOME", "/home/ann"}, {"XDG_CACHE_HOME", "cache"}}, KnownFolder::local_cache, "/home/ann/.cache/net.vessmark.launcher"},
      // An XDG value needs no HOME; a default does.
      {{{"XDG_CONFIG_HOME", "/cfg"}}, KnownFolder::roaming_app_data, "/cfg/net.vessmark.launcher"},
      {{{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "cfg"}}, KnownFolder::roaming_app_data, "/home/ann/.config/net.vessmark.launcher"},
      {{{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "./cfg"}}, KnownFolder::pictures, "/home/ann/Pictures"},
      // Without a usable HOME, the error names what to set.
      {{}, KnownFolder::roaming_app_data,
       "error: unknown path: HOME is not set, and XDG_CONFIG_HOME is not set to stand in for it"},
      {{{"HOME", "relative"}}, KnownFolder::local_app_data,
       "error: unknown path: HOME is not an absolute path (\"relative\"), and XDG_DATA_HOME is not set to stand in "
       "for it"},
      {{{"HOME", "relative"}, {"XDG_CONFIG_HOME", "cfg"}}, KnownFolder::roaming_app_data,
       "error: unknown path: HOME is not an absolute path (\"relative\"), and XDG_CONFIG_HOME is not an absolute "
       "path (\"cfg\") to stand in for it"},
      {{{"HOME", ""}, {"XDG_DATA_HOME", "/data"}}, KnownFolder::local_app_data, "/data/net.vessmark.launcher"},
      {{}, KnownFolder::pictures, "error: unknown path: HOME is not set"},
      {{{"HOME", std::string(300, 'h')}}, KnownFolder::pictures,
       "error: unknown path: HOME is not an absolute path (\"" + std::string(120, 'h') + "\"...)"},
      // The runtime folder for local sockets.
      {{{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"TMPDIR", "/var/tmp"}}, KnownFolder::runtime, "/run/user/1000"},
      {{{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", "/var/tmp"}}, KnownFolder::runtime, "/var/tmp"},
      {{}, KnownFolder::runtime, "/tmp"},
      {{{"XDG_RUNTIME_DIR", "run"}, {"TMPDIR", "tmp"}}, KnownFolder::runtime, "/tmp"},
  };
  for (const auto& c : cases) {
    // The enum's number is printed so a failing row can be told apart from the others.
    EXPECT_EQ(folder_or_error(c.variables, c.which), c.expected) << static_cast<int>(c.which);
  }
}

TEST(XdgKnownFolders, PicturesComesFromUserDirsWithTheLastValidLineWinning) {
  struct Case {
    const char* file;  // nullptr: no user-dirs.dirs
    std::string expected;
  };
  // {home} stands for each case's own temporary HOME, known only at run time; an invalid later
  // line, such as a relative path, is skipped, so an earlier valid line or the Pictures default
  // remains.
  const Case cases[] = {
      {nullptr, "{home}/Pictures"},
      {"XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "{home}/Bilder"},
      {"# comment\n  XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"/srv/pics\"\n", "/srv/pics"},
      {"XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"\n", "{home}/My \"Pics\""},
      {"XDG_PICTURES_DIR=\"$HOME/Old\"\nXDG_PICTURES_DIR=\"$HOME/New\"\n", "{home}/New"},
      {"XDG_PICTURES_DIR=\"$HOME/Good\"\nXDG_PICTURES_DIR=\"relative/Bad\"\n", "{home}/Good"},
      {"XDG_PICTURES_DIR=\"$HOME/Unclosed\n", "{home}/Pictures"},
      {"XDG_PICTURES_DIR=$HOME/Unquoted\n", "{home}/Pictures"},
      {"XDG_PICTURES_DIRX=\"/elsewhere\"\n", "{home}/Pictures"},
      {"XDG_PICTURES_DIR=\"$HOME\"\n", "{home}"},
  };
  for (const auto& c : cases) {
    // A fresh HOME per case keeps one case's user-dirs.dirs from being read by the next.
    testing::TempDir home;
    const path config = home.path() / "config";
    std::filesystem::create_directories(config);
    if (c.file != nullptr) std::ofstream(config / "user-dirs.dirs") << c.file;
    std::string expected = c.expected;
    // Six is the length of {home}, so only the placeholder is swapped for the real path.
    if (expected.starts_with("{home}")) expected.replace(0, 6, home.path().string());
    // XDG_CONFIG_HOME points at the case's config folder, which is where user-dirs.dirs was
    // written above.
    EXPECT_EQ(folder_or_error({{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", config.string()}},
                              KnownFolder::pictures),
              expected)
        << (c.file ? c.file : "no file");
  }
}

TEST(XdgKnownFolders, ResourcesIsTheExecutablesFolder) {
  // No variables are given, so the answer cannot come from the environment; it must match what
  // process_facts reports for the running test binary.
  EXPECT_EQ(folder_or_error({}, KnownFolder::resources), executable_dir().value().string());
}

// A set base-folder variable that the rules ignore gets the folder the launcher takes in its place;
// one that is unset or absolute is left to the libraries as it is.
TEST(BaseFolderStandIns, AreTheLaunchersOwnAbsoluteFolders) {
  struct Case {
    Variables variables;
    std::vector<BaseFolderStandIn> stand_ins;
  };
  const Case cases[] = {
      {{{"HOME", "/home/ann"}}, {}},
      {{{"HOME", "/home/ann"}, {"XDG_CACHE_HOME", "/cache"}, {"XDG_DATA_HOME", "/data"}}, {}},
      {{{"HOME", "/home/ann"}, {"XDG_CACHE_HOME", "cache"}}, {{"XDG_CACHE_HOME", "/home/ann/.cache"}}},
      {{{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", "./d"}, {"XDG_STATE_HOME", "s"}},
       {{"XDG_CONFIG_HOME", "/home/ann/.config"},
        {"XDG_DATA_HOME", "/home/ann/.local/share"},
        {"XDG_STATE_HOME", "/home/ann/.local/state"}}},
      // No absolute HOME to stand in from: the variable goes.
      {{{"HOME", "home"}, {"XDG_CACHE_HOME", "cache"}}, {{"XDG_CACHE_HOME", ""}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base_folder_stand_ins(FixedEnvironment(c.variables)), c.stand_ins);
  }
}

// Once settled, GLib (which the web engine and GStreamer take their folders from) and the programs the
// launcher starts (the web engine's processes, Mesa in them) read the launcher's own cache folder.
TEST(BaseFolderStandInsDeathTest, TheLibrariesTakeTheLaunchersFolders) {
  // The threadsafe style runs the child by starting the test binary again, so the environment
  // changes inside it never reach the parent or other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("HOME", "/home/ann", 1);
        ::setenv("XDG_CACHE_HOME", "cache", 1);
        settle_base_folder_variables();
        std::fprintf(stderr, "GLib: %s\n", g_get_user_cache_dir());
        std::fflush(stderr);
        std::exit(std::system("exec sh -c 'echo \"started: $XDG_CACHE_HOME\" >&2'") == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "GLib: /home/ann/.cache\nstarted: /home/ann/.cache\n");
}

}  // namespace
}  // namespace vessmark
