#include "shell/fake_shell.hpp"
#include "shell/command_access.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vessmark {
namespace {

WindowConfig main_window() {
  WindowConfig config;
  config.width = 1120;
  config.height = 700;
  return config;
}

WindowConfig game_window() {
  WindowConfig config;
  config.label = "game";
  config.url = "http://127.0.0.1:43610/index.html";
  return config;
}

RunOptions run_options(std::vector<WindowConfig> windows, std::function<Status()> setup = {},
                       std::function<void(int)> on_exit = {}) {
  RunOptions options;
  options.args = {"vessmark-launcher"};
  options.windows = std::move(windows);
  options.setup = std::move(setup);
  options.on_exit = std::move(on_exit);
  return options;
}

TEST(FakeShell, CommandsPassTheAccessCheckFirst) {
  FakeShell shell;
  std::vector<std::string> handled;
  shell.set_command_handler([&](CommandCall call, CommandReply reply) {
    handled.push_back(call.name);
    if (call.name == "echo") reply.resolve(call.args);
    // anything else: the reply is dropped and answers by itself
  });
  ASSERT_EQ(shell.start(run_options({main_window(), game_window()})), 0);

  EXPECT_EQ(shell.invoke("main", "echo", "{\"a\":1}"), Result<std::string>("{\"a\":1}"));
  EXPECT_EQ(shell.invoke("main", "forgot"), Result<std::string>(fail(reply_dropped_text)));
  EXPECT_EQ(shell.invoke("game", "echo"),
            Result<std::string>(fail("Command echo not allowed by ACL")));
  EXPECT_EQ(shell.invoke("main", "echo", "{}", "http://127.0.0.1:43610/index.html"),
            Result<std::string>(fail("Command echo not allowed by ACL")));
  EXPECT_EQ(handled, (std::vector<std::string>{"echo", "forgot"}));

  shell.set_access_check([](const CommandCall& call) { return call.window == "game"; });
  EXPECT_EQ(shell.invoke("game", "echo", "[]"), Result<std::string>("[]"));
  EXPECT_EQ(shell.invoke("main", "echo"), Result<std::string>(fail("Command echo not allowed by ACL")));
}

TEST(FakeShell, ANameOverTheLimitReachesNeitherTheChecksNorTheHandler) {
  FakeShell shell;
  int looked_at = 0;
  shell.set_page_check([&](const CallingPage&) { return ++looked_at > 0; });
  shell.set_access_check([&](const CommandCall&) { return ++looked_at > 0; });
  shell.set_command_handler([&](CommandCall, CommandReply reply) {
    ++looked_at;
    reply.reject("handled");
  });
  ASSERT_EQ(shell.start(run_options({main_window()})), 0);

  const auto answer = shell.invoke("main", std::string(50u << 20, 'n'));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Command " + std::string(64, 'n') + "... not allowed by ACL");
  EXPECT_EQ(looked_at, 0);
  EXPECT_EQ(shell.invoke("main", std::string(command_name_limit, 'n')), Result<std::string>(fail("handled")));
  EXPECT_EQ(looked_at, 3);
}

TEST(FakeShell, RepliesFromOtherThreadsReachThePage) {
  FakeShell shell;
  std::vector<std::jthread> workers;
  shell.set_command_handler([&](CommandCall, CommandReply reply) {
    workers.emplace_back([&shell, reply = std::move(reply)]() mutable {
      // A task answering on a worker after a hop through the main thread.
      shell.run_on_main_thread([reply = std::move(reply)]() mutable { reply.resolve("42"); });
    });
  });
  ASSERT_EQ(shell.start(run_options({main_window()})), 0);
  EXPECT_EQ(shell.invoke("main", "slow"), Result<std::string>("42"));
}

TEST(FakeShell, EventsAreRecordedInOrderAndBadOnesRefused) {
  FakeShell shell;
  {
    std::jthread other([&] { EXPECT_TRUE(shell.emit("client-update", "{\"done\":1}")); });
  }
  EXPECT_TRUE(shell.emit("deep-link", "{\"action\":\"play\",\"world\":7}"));
  EXPECT_FALSE(shell.emit("bad name", "null"));
  EXPECT_FALSE(shell.emit("client-outdated", "{nope"));
  EXPECT_EQ(shell.events(), (std::vector<FakeShell::Event>{
                                {"client-update", "{\"done\":1}"},
                                {"deep-link", "{\"action\":\"play\",\"world\":7}"}}));
}

TEST(FakeShell, SetupRunsAfterTheWindowsAndItsErrorEndsWith101) {
  FakeShell shell;
  bool saw_main = false;
  const int code = shell.start(run_options({main_window()}, [&]() -> Status {
    saw_main = shell.has_window("main");
    return fail("no client build found");
  }));
  EXPECT_TRUE(saw_main);
  EXPECT_EQ(code, 101);
  EXPECT_EQ(shell.setup_error(), "no client build found");
}

TEST(FakeShell, RunEndsWithTheQuitCodeAndCallsTheExitHook) {
  FakeShell shell;
  std::optional<int> exit_seen;
  const int code = shell.run(run_options(
      {main_window()},
      [&]() -> Status {
        shell.run_on_main_thread([&] { shell.quit(3); });
        return {};
      },
      [&](int c) { exit_seen = c; }));
  EXPECT_EQ(code, 3);
  EXPECT_EQ(exit_seen, 3);
}

TEST(FakeShell, WindowsByLabel) {
  FakeShell shell;
  std::vector<std::pair<std::string, WindowEvent>> seen;
  shell.set_window_event_handler([&](const std::string& label, WindowEvent e) { seen.emplace_back(label, e); });
  ASSERT_TRUE(shell.create_window(main_window()));
  EXPECT_FALSE(shell.create_window(main_window()));
  std::vector<std::string> opened_elsewhere;
  std::vector<std::string> refused;
  WindowHooks hooks;
  hooks.navigation = NavigationRule{{"http://127.0.0.1:43610"}, {}};
  hooks.refused = [&](const std::string& url) { refused.push_back(url); };
  hooks.new_window = [&](const std::string& url) { opened_elsewhere.push_back(url); };
  ASSERT_TRUE(shell.create_window(game_window(), hooks));

  EXPECT_EQ(shell.window("main")->url, "vessmark://app/index.html");
  EXPECT_EQ(shell.page_navigation("game", "https://example.com/"), Result<bool>(false));
  EXPECT_EQ(shell.window("game")->url, "http://127.0.0.1:43610/index.html");
  EXPECT_EQ(refused, std::vector<std::string>{"https://example.com/"});
  ASSERT_TRUE(shell.page_new_window("game", "https://example.com/x"));
  EXPECT_EQ(opened_elsewhere, std::vector<std::string>{"https://example.com/x"});

  ASSERT_TRUE(shell.minimize("main"));
  EXPECT_TRUE(shell.window("main")->minimized);
  ASSERT_TRUE(shell.set_decorations("game", false));
  EXPECT_EQ(shell.has_decorations("game"), Result<bool>(false));
  EXPECT_EQ(shell.show("nowhere"), Status(fail("no window labelled nowhere")));

  ASSERT_TRUE(shell.close("game"));
  EXPECT_FALSE(shell.has_window("game"));
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, WindowEvent>>{
                      {"game", WindowEvent::close_requested}, {"game", WindowEvent::destroyed}}));
}

}  // namespace
}  // namespace vessmark
