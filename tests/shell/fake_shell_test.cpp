/*
 * Drives the fake shell as the launcher would: starting it with windows and a setup hook, invoking
 * commands as a given window's page, emitting events and changing windows by label. A call meets
 * the name and size limits first, then the page check, the access check and the handler. Several
 * tests record each look at a call to pin that order.
 */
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
  // With no check set, main on its own page is allowed. The game window is refused, and so is main
  // given a server address as the fourth argument.
  EXPECT_EQ(shell.invoke("game", "echo"),
            Result<std::string>(fail("Command echo not allowed by ACL")));
  EXPECT_EQ(shell.invoke("main", "echo", "{}", "http://127.0.0.1:43610/index.html"),
            Result<std::string>(fail("Command echo not allowed by ACL")));
  // Refused calls never reached the handler; only the two allowed ones from main did.
  EXPECT_EQ(handled, (std::vector<std::string>{"echo", "forgot"}));

  // A replaced access check holds from the next call on: now game passes and main is refused with
  // the same text.
  shell.set_access_check([](const CommandCall& call) { return call.window == "game"; });
  EXPECT_EQ(shell.invoke("game", "echo", "[]"), Result<std::string>("[]"));
  EXPECT_EQ(shell.invoke("main", "echo"), Result<std::string>(fail("Command echo not allowed by ACL")));
}

TEST(FakeShell, ANameOverTheLimitReachesNeitherTheChecksNorTheHandler) {
  FakeShell shell;
  int looked_at = 0;
  // Each check counts its look and always passes, because the count is positive after the
  // increment.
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
  // A name of exactly the limit goes through both checks and the handler, three looks, and the
  // handler's rejection comes back as the answer.
  EXPECT_EQ(shell.invoke("main", std::string(command_name_limit, 'n')), Result<std::string>(fail("handled")));
  EXPECT_EQ(looked_at, 3);
}

TEST(FakeShell, ACallOverTheSizeLimitReachesNeitherTheChecksNorTheHandler) {
  FakeShell shell;
  std::vector<std::string> looked_at;  // "check name" of every look at a call
  shell.set_page_check([&](const CallingPage&) {
    looked_at.push_back("page");
    return true;
  });
  shell.set_access_check([&](const CommandCall& call) {
    looked_at.push_back("access " + call.name);
    return true;
  });
  shell.set_command_handler([&](CommandCall call, CommandReply reply) {
    looked_at.push_back("handler " + call.name);
    reply.resolve(std::to_string(call.args.size()));
  });
  ASSERT_EQ(shell.start(run_options({main_window(), game_window()})), 0);

  // The arguments' JSON text {"a":"zzz..."} with the name: what the limit counts.
  const auto args_of = [](std::size_t units) { return "{\"a\":\"" + std::string(units - 8, 'z') + "\"}"; };
  const std::string name = "server_status";
  // room leaves space for the name, so that name plus arguments meet command_message_limit
  // exactly. args_of counts its eight wrapper characters, so args_of(room) is room units long.
  const std::size_t room = command_message_limit - name.size();
  // Four-byte characters count two units each: 1 Mi units of them is 2 MiB of UTF-8.
  std::string wide = "{\"a\":\"";
  // Each character adds two units, so (room - 8) / 2 of them with the eight wrapper characters
  // stay at or just under the limit. One more goes over.
  for (std::size_t i = 0; i < (room - 8) / 2; ++i) wide += "\xf0\x9f\x8e\xae";
  struct Case {
    const char* what;
    std::string window;
    std::string args;
    bool refused;
  };
  const Case cases[] = {
      {"exactly at the limit", "main", args_of(room), false},
      {"one unit over", "main", args_of(room + 1), true},
      {"8 MB from the main page", "main", args_of(8u << 20), true},
      {"8 MB from the game page, whose access check would refuse it anyway", "game", args_of(8u << 20), true},
      {"characters beyond the BMP up to the limit", "main", wide + "\"}", false},
      {"and one more", "main", wide + "\xf0\x9f\x8e\xae\"}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    looked_at.clear();
    const auto answer = shell.invoke(c.window, name, c.args);
    // A refused call leaves looked_at empty, even from the game page, because size is checked
    // before any check. The handler answers the byte length, so an accepted call proves the
    // arguments arrived whole.
    if (c.refused) {
      EXPECT_EQ(answer, Result<std::string>(fail(command_message_too_large_text)));
      EXPECT_TRUE(looked_at.empty());
    } else {
      EXPECT_EQ(answer, Result<std::string>(std::to_string(c.args.size())));
      EXPECT_EQ(looked_at, (std::vector<std::string>{"page", "access " + name, "handler " + name}));
    }
  }
  // A refused call leaves the channel as it was: the next small call goes through.
  EXPECT_EQ(shell.invoke("main", name, "{}"), Result<std::string>("2"));
}

TEST(FakeShell, RepliesFromOtherThreadsReachThePage) {
  FakeShell shell;
  // The workers are declared after the shell, so they are joined before it is destroyed; each
  // worker still refers to the shell.
  std::vector<std::jthread> workers;
  shell.set_command_handler([&](CommandCall, CommandReply reply) {
    // The reply reaches the page only after this worker posts to the main thread, so invoke keeps
    // running posted tasks until the answer comes.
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
    // The thread joins when its scope ends, so its event is recorded before the one below.
    std::jthread other([&] { EXPECT_TRUE(shell.emit("client-update", "{\"done\":1}")); });
  }
  EXPECT_TRUE(shell.emit("deep-link", "{\"action\":\"play\",\"world\":7}"));
  // A name outside the alphabet and a payload that isn't valid JSON are both refused and leave no
  // record.
  EXPECT_FALSE(shell.emit("bad name", "null"));
  EXPECT_FALSE(shell.emit("client-outdated", "{nope"));
  EXPECT_EQ(shell.events(), (std::vector<FakeShell::Event>{
                                {"client-update", "{\"done\":1}"},
                                {"deep-link", "{\"action\":\"play\",\"world\":7}"}}));
}

TEST(FakeShell, SetupRunsAfterTheWindowsAndItsErrorEndsWith101) {
  FakeShell shell;
  bool saw_main = false;
  // Setup already sees the main window. Its failure makes start return 101 and keeps the text for
  // setup_error.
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
        // Setup posts the quit to the main thread, and its code 3 becomes both run's result and
        // the exit hook's argument.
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
  // A second window labelled main is refused.
  EXPECT_FALSE(shell.create_window(main_window()));
  std::vector<std::string> opened_elsewhere;
  std::vector<std::string> refused;
  WindowHooks hooks;
  // Only the local server's origin may be navigated to. A refused address goes to refused and
  // leaves the page where it was; a new-window request goes to new_window.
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
  // Closing reports close_requested, then destroyed. The minimize and decoration changes reported
  // no event.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, WindowEvent>>{
                      {"game", WindowEvent::close_requested}, {"game", WindowEvent::destroyed}}));
}

}  // namespace
}  // namespace vessmark
