/*
 * Tests the window-state file. write_window_states and read_window_states store a map from window
 * label to WindowState as pretty JSON, and WindowStateStore builds on them for the shell. Each
 * test gets its own mkdtemp folder, which TearDown removes, and the fixture's write and read touch
 * ".window-state.json" in it directly. The cases cover the exact written text, reading it back,
 * the empty result for a missing file, errors for malformed files, a failed write that keeps the
 * old file, and the store's denied, unopened and disabled windows.
 */
#include "shell/window_state.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/file_size_limit.hpp"

namespace vessmark {
namespace {

namespace fs = std::filesystem;

class WindowStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "window-state-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place and returns null on failure, so the test stops before
    // it uses an unset folder.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
  }
  void TearDown() override { fs::remove_all(folder); }

  void write(const std::string& text) { std::ofstream(folder / ".window-state.json") << text; }
  std::string read() {
    std::ifstream in(folder / ".window-state.json");
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  fs::path folder;
};

// The fields in order are width, height, x, y, maximized and visible, the same order as in the
// written JSON below.
const WindowState game_state{1040, 720, 40, 30, false, true};

TEST_F(WindowStateTest, WritesPrettyJsonAndReadsItBack) {
  ASSERT_TRUE(write_window_states(folder / ".window-state.json",
                                  {{"game", game_state}, {"tools", {300, 200, -5, 0, true, false}}}));
  // Two-space indentation, the fields in declaration order, a negative x kept as is, and no
  // trailing newline.
  EXPECT_EQ(read(),
            "{\n"
            "  \"game\": {\n"
            "    \"width\": 1040,\n"
            "    \"height\": 720,\n"
            "    \"x\": 40,\n"
            "    \"y\": 30,\n"
            "    \"maximized\": false,\n"
            "    \"visible\": true\n"
            "  },\n"
            "  \"tools\": {\n"
            "    \"width\": 300,\n"
            "    \"height\": 200,\n"
            "    \"x\": -5,\n"
            "    \"y\": 0,\n"
            "    \"maximized\": true,\n"
            "    \"visible\": false\n"
            "  }\n"
            "}");
  const auto states = read_window_states(folder / ".window-state.json");
  ASSERT_TRUE(states) << states.error();
  EXPECT_EQ(states->at("game"), game_state);
  EXPECT_EQ(states->at("tools"), (WindowState{300, 200, -5, 0, true, false}));
  // No ".tmp" file may be left beside the target after a successful write.
  EXPECT_FALSE(fs::exists(folder / ".window-state.json.tmp"));
}

TEST_F(WindowStateTest, MissingFileIsEmptyAndBadFilesAreErrors) {
  const auto missing = read_window_states(folder / ".window-state.json");
  // A missing file is not an error; the result holds an empty map.
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());

  // Empty text, a non-object, truncated JSON, a non-object entry, a missing "visible", a string
  // width and a zero width are each rejected as a whole.
  for (const char* text : {"", "[]", "{\"game\":", "{\"game\": 3}",
                           "{\"game\": {\"width\": 10, \"height\": 10, \"x\": 0, \"y\": 0, "
                           "\"maximized\": false}}",
                           "{\"game\": {\"width\": \"10\", \"height\": 10, \"x\": 0, \"y\": 0, "
                           "\"maximized\": false, \"visible\": true}}",
                           "{\"game\": {\"width\": 0, \"height\": 10, \"x\": 0, \"y\": 0, "
                           "\"maximized\": false, \"visible\": true}}"}) {
    write(text);
    EXPECT_FALSE(read_window_states(folder / ".window-state.json")) << text;
  }
}

TEST_F(WindowStateTest, FailedWriteLeavesTheOldFileAndNoTemporary) {
  write("{\"keep\": true}");
  {
    test::FileSizeLimit full_disk(0);  // no byte of the new file fits
    EXPECT_FALSE(write_window_states(folder / ".window-state.json", {{"game", game_state}}));
  }
  // The old text survives and the folder holds only the target, so the failed write neither
  // replaced it nor left a temporary file.
  EXPECT_EQ(read(), "{\"keep\": true}");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{".window-state.json"});
  // A target inside a folder that does not exist also fails.
  EXPECT_FALSE(write_window_states(folder / "missing" / ".window-state.json", {}));
}

TEST_F(WindowStateTest, StoreSkipsDeniedWindowsAndKeepsUnopenedOnes) {
  write(R"({"main": {"width": 1, "height": 1, "x": 0, "y": 0, "maximized": false, "visible": true},
            "other": {"width": 5, "height": 6, "x": 7, "y": 8, "maximized": false, "visible": true}})");
  // main is passed as denied, so the store neither restores it nor saves it.
  WindowStateStore store(folder, {"main"});
  ASSERT_TRUE(store.load());
  EXPECT_FALSE(store.restored("main"));  // denied: never restored, even when the file has it
  EXPECT_FALSE(store.restored("game"));
  // other is in the file but never remembered in this run, yet it must survive the save.
  ASSERT_TRUE(store.restored("other"));

  store.remember("main", {800, 600, 1, 1, false, true});
  store.remember("game", game_state);
  ASSERT_TRUE(store.save());

  const auto saved = read_window_states(folder / ".window-state.json");
  ASSERT_TRUE(saved);
  // The remembered main state is dropped on save, while other, which was only loaded, is kept
  // beside the newly remembered game.
  EXPECT_FALSE(saved->contains("main"));
  EXPECT_EQ(saved->at("game"), game_state);
  EXPECT_EQ(saved->at("other"), (WindowState{5, 6, 7, 8, false, true}));
}

TEST_F(WindowStateTest, StoreStartsEmptyFromABadFileAndReplacesIt) {
  write("not json");
  WindowStateStore store(folder, {"main"});
  // load reports the bad file but leaves the store usable and empty, and save then overwrites the
  // file.
  EXPECT_FALSE(store.load());
  store.remember("game", game_state);
  ASSERT_TRUE(store.save());
  EXPECT_EQ(read_window_states(folder / ".window-state.json")->at("game"), game_state);
}

TEST_F(WindowStateTest, DisabledStoreTouchesNothing) {
  // An empty folder path disables the store: remember is ignored, restored finds nothing and save
  // succeeds without writing anything.
  WindowStateStore store({}, {"main"});
  EXPECT_FALSE(store.enabled());
  store.remember("game", game_state);
  EXPECT_FALSE(store.restored("game"));
  EXPECT_TRUE(store.save());
  // folder is the fixture's own temporary folder, not the store's, and staying empty shows that
  // nothing was written there.
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace vessmark
