// The shell's window commands, run on the calling window of the fake shell (access allowed for all).
#include "shell/window_commands.hpp"

#include "shell/fake_shell.hpp"

#include <gtest/gtest.h>

namespace vessmark {
namespace {

// A fake shell holds two windows: main, which is fixed in size and not maximizable, and game,
// titled "Vessmark". Every command is sent as if from one of them.
class WindowCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Access is always granted, so each refusal below comes from the window-command code itself
    // and not from the access check.
    shell_.set_access_check([](const CommandCall&) { return true; });
    // Counts calls that fall through to the program's handler. Window commands are handled by the
    // shell and must leave this at 0.
    shell_.set_command_handler([this](CommandCall, CommandReply reply) {
      ++handled_;
      reply.resolve("null");
    });
    WindowConfig main;
    main.label = "main";
    main.resizable = false;
    main.maximizable = false;
    WindowConfig game;
    game.label = "game";
    game.title = "Vessmark";
    ASSERT_TRUE(shell_.create_window(main));
    ASSERT_TRUE(shell_.create_window(game));
  }

  // Sends a command as the page in `window` would, with its arguments as raw JSON text; they
  // default to an empty object.
  Result<std::string> call(const char* window, std::string name, const char* args = "{}") {
    return shell_.invoke(window, name, args);
  }

  FakeShell shell_;
  int handled_ = 0;
};

TEST_F(WindowCommandsTest, ActOnTheCallingWindow) {
  EXPECT_EQ(call("game", "plugin:window|set_title", R"({"title":"World 7 \u2014 Vessmark"})"),
            Result<std::string>("null"));
  // The JSON escape must be decoded into UTF-8 bytes before it reaches the title, not stored as
  // the escape text.
  EXPECT_EQ(shell_.window("game")->title, "World 7 \xE2\x80\x94 Vessmark");
  // main was never retitled and still reads "Vessmark", so only the calling window changed.
  EXPECT_EQ(shell_.window("main")->title, "Vessmark");

  EXPECT_EQ(call("game", "plugin:window|set_fullscreen", R"({"fullscreen":true})"), Result<std::string>("null"));
  EXPECT_TRUE(shell_.window("game")->fullscreen);
  EXPECT_EQ(call("game", "plugin:window|set_fullscreen", R"({"fullscreen":false})"), Result<std::string>("null"));
  EXPECT_FALSE(shell_.window("game")->fullscreen);

  EXPECT_EQ(call("game", "plugin:window|toggle_maximize"), Result<std::string>("null"));
  EXPECT_TRUE(shell_.window("game")->maximized);
  // On a resizable window the internal toggle flips the same state as toggle_maximize, so this
  // second call undoes the first.
  EXPECT_EQ(call("game", "plugin:window|internal_toggle_maximize"), Result<std::string>("null"));
  EXPECT_FALSE(shell_.window("game")->maximized);

  EXPECT_EQ(call("main", "plugin:window|start_dragging"), Result<std::string>("null"));
  EXPECT_EQ(shell_.find("main")->drags, 1);
  // A label that names the caller's own window is accepted, and only main is minimized.
  EXPECT_EQ(call("main", "plugin:window|minimize", R"({"label":"main"})"), Result<std::string>("null"));
  EXPECT_TRUE(shell_.window("main")->minimized);
  EXPECT_FALSE(shell_.window("game")->minimized);

  EXPECT_EQ(call("game", "plugin:window|close"), Result<std::string>("null"));
  EXPECT_FALSE(shell_.has_window("game"));
  EXPECT_TRUE(shell_.has_window("main"));
  // None of these commands reached the program handler.
  EXPECT_EQ(handled_, 0);
}

// main was created with resizable and maximizable off, so the double-press toggle resolves without
// error yet leaves it unmaximized.
TEST_F(WindowCommandsTest, TheDoublePressLeavesAFixedSizeWindowAlone) {
  EXPECT_EQ(call("main", "plugin:window|internal_toggle_maximize"), Result<std::string>("null"));
  EXPECT_FALSE(shell_.window("main")->maximized);
}

TEST_F(WindowCommandsTest, BadArgumentsAndOtherWindowsChangeNothing) {
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"plugin:window|set_title", "{}",
       "invalid args `title` for command `plugin:window|set_title`: command plugin:window|set_title missing "
       "required key title"},
      {"plugin:window|set_title", "[1]",
       "invalid args `title` for command `plugin:window|set_title`: command plugin:window|set_title missing "
       "required key title"},
      {"plugin:window|set_title", R"({"title":7})",
       "invalid args `title` for command `plugin:window|set_title`: expected a string"},
      {"plugin:window|set_fullscreen", R"({"fullscreen":"true"})",
       "invalid args `fullscreen` for command `plugin:window|set_fullscreen`: expected a boolean"},
      {"plugin:window|close", R"({"label":"main"})", "a page may only use the window commands on its own window"},
      {"plugin:window|set_title", R"({"label":"main","title":"x"})",
       "a page may only use the window commands on its own window"},
      {"plugin:window|minimize", R"({"label":null})",
       "invalid args `label` for command `plugin:window|minimize`: expected a string"},
  };
  for (const auto& c : cases) {
    // Each refusal must return this exact text: a missing key, a non-object argument, a wrong type
    // and a label naming another window are all rejected.
    EXPECT_EQ(call("game", c.name, c.args), fail(std::string(c.error))) << c.name << " " << c.args;
  }
  const std::string long_title(max_window_title_bytes + 1, 'x');
  // A title one byte longer than max_window_title_bytes is refused too; its error text is not
  // checked.
  EXPECT_FALSE(call("game", "plugin:window|set_title", (R"({"title":")" + long_title + "\"}").c_str()));
  EXPECT_TRUE(shell_.has_window("main"));
  // After every refusal, game keeps its title and fullscreen state and main still exists, so no
  // failing call had a partial effect.
  EXPECT_EQ(shell_.window("game")->title, "Vessmark");
  EXPECT_FALSE(shell_.window("game")->fullscreen);
}

TEST_F(WindowCommandsTest, NamesWithoutALinuxModuleSaySo) {
  // Names are matched whole, so another plugin, an unknown window command, an empty command part,
  // a near-miss plugin name and a trailing space all miss.
  for (const char* name : {"plugin:event|listen", "plugin:window|is_maximized", "plugin:app|version",
                           "plugin:window|", "plugin:windows|close", "plugin:window|close "}) {
    EXPECT_EQ(call("main", name), fail("Command " + std::string(name) + " is not available on Linux")) << name;
  }
  // Unknown names are answered by the shell and never passed on to the handler.
  EXPECT_EQ(handled_, 0);
  EXPECT_TRUE(shell_.has_window("main"));
}

}  // namespace
}  // namespace vessmark
