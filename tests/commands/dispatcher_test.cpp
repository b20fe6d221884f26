/*
 * Exercises the command dispatcher through a fake shell, as the launcher page would call it. The
 * fixture registers the settings and desktop commands, routes the shell's invocations to the
 * dispatcher's handler and opens a main window. Tests then add or replace bodies with
 * `dispatcher_.add` and check exact answer texts. They cover unknown names, argument type and
 * range errors, very deeply nested arguments, bodies run off the main thread, calls stalled on a
 * silent server, and settings writes. `call` flattens the shell's Result into the answer text or
 * "error: " plus its message.
 */
#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "commands/command_bodies.hpp"
#include "commands/web_requests.hpp"
#include "core/file_io.hpp"
#include "core/json_writer.hpp"
#include "fixtures/fixture_server.hpp"
#include "shell/command_access.hpp"
#include "shell/fake_shell.hpp"

namespace vessmark {
namespace {

// A launcher page in the main window, calling commands through the fake shell.
class DispatcherTest : public testing::Test {
 protected:
  // `dispatcher_` is declared after `state_`, `shell_` and `runtime_`, so those members are
  // constructed before it takes them.
  DispatcherTest() : dispatcher_(state_, shell_, runtime_) {
    add_settings_commands(dispatcher_);
    add_desktop_commands(dispatcher_, CommandServices{platform_});
    shell_.set_command_handler(dispatcher_.handler());
    WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    EXPECT_TRUE(shell_.create_window(main));
  }
  // Invokes as the main window and turns a failed Result into the same "error: " text the expected
  // values use.
  std::string call(std::string_view name, std::string_view args = "{}") {
    auto answer = shell_.invoke("main", name, args);
    return answer ? *answer : "error: " + answer.error();
  }

  AppState state_;
  Platform platform_;
  FakeShell shell_;
  TaskRuntime runtime_{2};
  Dispatcher dispatcher_;
};

// Only the exact spelling counts: a changed case, a trailing digit or space, a missing underscore
// and empty text are all rejected, and each such call is answered "Command … not found".
TEST_F(DispatcherTest, RecognisesExactlyTheCommandNames) {
  EXPECT_TRUE(is_command_name("get_config"));
  EXPECT_TRUE(is_command_name("install_launcher_update"));
  for (const char* name : {"Get_config", "get_config1", "get_config ", "getconfig", ""}) {
    EXPECT_FALSE(is_command_name(name)) << name;
    EXPECT_EQ(call(name), "error: Command " + std::string(name) + " not found");
  }
  // The shell answers "plugin:" names itself; one handed to the dispatcher anyway is not found.
  EXPECT_FALSE(is_command_name("plugin:window|close"));
  // `answer` is read as soon as `dispatch` returns, so for an unknown name the reply is given
  // before `dispatch` returns.
  std::optional<Result<std::string>> answer;
  dispatcher_.dispatch(CommandCall{"main", "vessmark://app/index.html", true, "plugin:window|close", "{}"},
                       CommandReply([&answer](Result<std::string> a) { answer = std::move(a); }));
  EXPECT_EQ(answer, Result<std::string>(fail("Command plugin:window|close not found")));
  // The main window is still open, so the name was not acted on as a window command.
  EXPECT_TRUE(shell_.has_window("main"));
  // A command whose body is not part of this build is not found either.
  EXPECT_EQ(call("verify_account"), "error: Command verify_account not found");
}

TEST_F(DispatcherTest, ReadsArgumentsWithExactTexts) {
  // These bodies register or replace commands and read typed arguments. Each argument error is
  // wrapped with the key and command name around the reader's own message.
  dispatcher_.add("open_url", [](CommandContext& c) -> Result<std::string> {
    auto url = c.args.text("url");
    if (!url) return fail(url.error());
    return "\"" + *url + "\"";
  });
  dispatcher_.add("ping_world", [](CommandContext& c) -> Result<std::string> {
    auto host = c.args.text("host");
    if (!host) return fail(host.error());
    auto port = c.args.port_number("port");
    if (!port) return fail(port.error());
    return std::to_string(*port);
  });
  dispatcher_.add("set_plugin_enabled", [](CommandContext& c) -> Result<std::string> {
    auto id = c.args.text("id");
    if (!id) return fail(id.error());
    auto enabled = c.args.boolean("enabled");
    if (!enabled) return fail(enabled.error());
    return std::string("null");
  });
  dispatcher_.add("rollback_client", [](CommandContext& c) -> Result<std::string> {
    auto channel = c.args.optional_text("channel");
    if (!channel) return fail(channel.error());
    return "\"" + channel->value_or("live") + "\"";
  });

  struct Case {
    std::string name, args, answer;
  };
  // Extra keys are ignored, and a top-level array counts as having no keys. A null required text
  // is a type error. Ports must be integers from 0 to 65535, so 70000, -1 and 80.5 fail while 0
  // and 65535 pass. A quoted "true" is not a boolean. `optional_text` treats null and absence
  // alike and falls back to "live", but rejects a number.
  const Case cases[] = {
      {"open_url", "{}", "error: invalid args `url` for command `open_url`: command open_url missing required key url"},
      {"open_url", "[]", "error: invalid args `url` for command `open_url`: command open_url missing required key url"},
      {"open_url", R"({"url":null})",
       "error: invalid args `url` for command `open_url`: invalid type: null, expected a string"},
      {"open_url", R"({"url":"https://x","other":1})", "\"https://x\""},
      {"ping_world", R"({"host":"h","port":70000})",
       "error: invalid args `port` for command `ping_world`: invalid value: integer `70000`, expected u16"},
      {"ping_world", R"({"host":"h","port":-1})",
       "error: invalid args `port` for command `ping_world`: invalid value: integer `-1`, expected u16"},
      {"ping_world", R"({"host":"h","port":80.5})",
       "error: invalid args `port` for command `ping_world`: invalid type: floating point `80.5`, expected u16"},
      {"ping_world", R"({"port":1})",
       "error: invalid args `host` for command `ping_world`: command ping_world missing required key host"},
      {"ping_world", R"({"host":"h","port":0})", "0"},
      {"ping_world", R"({"host":"h","port":65535})", "65535"},
      {"set_plugin_enabled", R"({"id":"a","enabled":"true"})",
       "error: invalid args `enabled` for command `set_plugin_enabled`: invalid type: string \"true\", expected a "
       "boolean"},
      {"rollback_client", R"({"channel":null})", "\"live\""},
      {"rollback_client", R"({})", "\"live\""},
      {"rollback_client", R"({"channel":"beta"})", "\"beta\""},
      {"rollback_client", R"({"channel":5})",
       "error: invalid args `channel` for command `rollback_client`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), c.answer) << c.name << " " << c.args;
}

// Arguments nested far deeper than any stack could follow recursively, on the main thread and in a
// task: every call answers, the process lives on, and keys beside the deep value still read.
TEST_F(DispatcherTest, ArgumentsOfAnyDepthAreAnswered) {
  dispatcher_.add("open_url", [](CommandContext& c) -> Result<std::string> {
    auto url = c.args.text("url");
    if (!url) return fail(url.error());
    return "\"" + *url + "\"";
  });
  dispatcher_.add("verify_account", [](CommandContext& c) -> Result<std::string> {
    auto password = c.args.text("password");
    if (!password) return fail(password.error());
    return "\"" + *password + "\"";
  });
  // As deep as the whole call's size bound lets a page nest: far past what a recursive reader's
  // stack could take.
  const std::size_t depth = 150'000;
  // `arrays` is 150,000 '[' then 150,000 ']'. `objects` is 150,000 copies of the 5-character {"a":
  // wrapped around 1 and closed by 150,000 '}', which comes to 900,001 characters.
  const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
  std::string objects;
  for (std::size_t i = 0; i < depth; ++i) objects += R"({"a":)";
  objects += "1" + std::string(depth, '}');
  // The 64 characters left over cover the wrapper text each call adds, so every call below stays
  // inside the size bound and is judged only on its depth.
  ASSERT_LE(objects.size() + 64, command_message_limit) << "every call below must fit the size bound";

  const std::string open_url_invalid = "error: invalid args `url` for command `open_url`: ";
  EXPECT_EQ(call("open_url", R"({"url":)" + arrays + "}"), open_url_invalid + "invalid type: sequence, expected a string");
  EXPECT_EQ(call("open_url", R"({"url":)" + objects + "}"), open_url_invalid + "invalid type: map, expected a string");
  // A deep top-level array has no keys, so the url is reported missing rather than of the wrong
  // type.
  EXPECT_EQ(call("open_url", arrays),
            open_url_invalid + "command open_url missing required key url");
  // A deep value in a key placed before the wanted key still leaves that key readable.
  EXPECT_EQ(call("open_url", R"({"deep":)" + objects + R"(,"url":"https://x"})"), "\"https://x\"");
  // Cut off deep inside: not an object the page could have sent, so it has no keys.
  EXPECT_EQ(call("open_url", R"({"url":"https://x","deep":)" + std::string(depth, '[')),
            open_url_invalid + "command open_url missing required key url");
  // The same reading holds for a command whose body runs as a task.
  EXPECT_EQ(call("verify_account", R"({"password":"p","deep":)" + arrays + "}"), "\"p\"");
  EXPECT_EQ(call("verify_account", R"({"password":)" + objects + "}"),
            "error: invalid args `password` for command `verify_account`: invalid type: map, expected a string");
}

TEST_F(DispatcherTest, TasksReadTheirArgumentsAndAnswerFromTheRuntime) {
  const auto main_thread = std::this_thread::get_id();
  // The body fails if it runs on the test's own thread, so the "true" answer shows it ran
  // elsewhere while `call` still waited for its reply.
  dispatcher_.add("verify_account", [main_thread](CommandContext& c) -> Result<std::string> {
    if (std::this_thread::get_id() == main_thread) return fail("ran on the main thread");
    auto password = c.args.text("password");
    if (!password) return fail(password.error());
    return std::string("true");
  });
  EXPECT_EQ(call("verify_account", R"({"username":"u"})"),
            "error: invalid args `password` for command `verify_account`: command verify_account missing required "
            "key password");
  EXPECT_EQ(call("verify_account", R"({"username":"u","password":"p"})"), "true");
}

// Twelve calls wait on a news service that never answers; a status call made after them is
// answered from its own service while they are all still waiting.
TEST_F(DispatcherTest, CallsWaitingOnASilentPeerHoldUpNoOther) {
  test::FixtureServer silent, quick;
  // `silent` holds /api/news unanswered until it is released; `quick` answers /api/status at once.
  silent.stall("/api/news");
  quick.serve("/api/status", R"({"up":true})");
  state_.config.with([&](LauncherConfig& config) {
    config.worlds_url = silent.url("");
    config.site_url = quick.url("");
  });
  HttpClientOptions options = api_http_options();
  options.request_timeout = std::chrono::minutes(2);  // the waiting calls end when the test lets them
  // Each body captures the options by value, so every call uses the two-minute timeout.
  dispatcher_.add("fetch_news", [options](CommandContext& c) { return fetch_news(c.state, options); });
  dispatcher_.add("fetch_status", [options](CommandContext& c) { return fetch_status(c.state, options); });

  // Shared with the reply callbacks, which may run on other threads; the mutex guards `results`,
  // and `changed` wakes the waiting test.
  struct Answers {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Result<std::string>> results;
  };
  // A shared_ptr copy in each callback keeps this alive for replies that arrive after the loop.
  auto answers = std::make_shared<Answers>();
  for (int i = 0; i < 12; ++i) {
    CommandCall news;
    news.window = "main";
    news.name = "fetch_news";
    news.args = "{}";
    dispatcher_.dispatch(std::move(news), CommandReply([answers](Result<std::string> answer) {
                           std::lock_guard lock(answers->mutex);
                           answers->results.push_back(std::move(answer));
                           answers->changed.notify_all();
                         }));
  }
  // The status call is answered while all twelve news calls are still outstanding, as the empty
  // result list read under the lock confirms.
  EXPECT_EQ(call("fetch_status"), R"({"up":true})");
  {
    std::lock_guard lock(answers->mutex);
    EXPECT_TRUE(answers->results.empty());
  }
  // Releasing the stall lets the news calls finish; the wait allows one minute for all twelve
  // replies to be recorded.
  silent.release("/api/news");
  std::unique_lock lock(answers->mutex);
  ASSERT_TRUE(answers->changed.wait_for(lock, std::chrono::minutes(1), [&] { return answers->results.size() == 12; }));
}

TEST_F(DispatcherTest, SettingsCommandsReplaceTheWholeRecord) {
  const auto dir = std::filesystem::path(testing::TempDir()) / "dispatcher-settings";
  // Each run starts from an empty folder, so no earlier launcher.json is read.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  state_.paths.set(AppPaths{dir / "launcher.json", dir / "profiles.json"});

  // `get_config` ignores its arguments and answers the defaults, written compactly.
  EXPECT_EQ(call("get_config", R"({"anything":[1]})"),
            json::write_compact(launcher_config_to_json(default_launcher_config())));
  // The unknown key is dropped, and every key not given takes its default, so the whole record is
  // replaced rather than merged.
  EXPECT_EQ(call("set_config", R"({"config":{"afterLaunch":"minimize","unknown":true}})"), "null");
  LauncherConfig expected = default_launcher_config();
  expected.after_launch = "minimize";
  EXPECT_EQ(state_.config.get(), expected);
  // The file on disk matches the writer's text exactly.
  EXPECT_EQ(*read_file(dir / "launcher.json", record_file_cap), write_launcher_config_json(expected));

  const std::string prefix = "error: invalid args `config` for command `set_config`: ";
  struct Case {
    std::string args, error;
  };
  // Each refusal names the offending field's type or length; a 12-element array is refused for its
  // length.
  const Case refused[] = {
      {R"({})", "command set_config missing required key config"},
      {R"({"config":{"betaEnabled":"true"}})", "invalid type: string \"true\", expected a boolean"},
      {R"({"config":{"enabledPlugins":null}})", "invalid type: null, expected a sequence"},
      {R"({"config":"x"})", "invalid type: string \"x\", expected struct LauncherConfig"},
      {R"({"config":["a","b","c","d","e",[],"g","h",false,false,"k","l"]})",
       "invalid length 12, expected fewer elements in array"},
  };
  for (const auto& c : refused) EXPECT_EQ(call("set_config", c.args), prefix + c.error) << c.args;
  // None of the refused calls changed the stored record.
  EXPECT_EQ(state_.config.get(), expected);

  // A write that fails changes nothing.
  std::filesystem::remove(dir / "launcher.json");
  // A directory in place of launcher.json makes the write fail with the OS error, and the record
  // in memory keeps its old value.
  std::filesystem::create_directories(dir / "launcher.json");
  EXPECT_EQ(call("set_config", R"({"config":{}})"),
            "error: " + (dir / "launcher.json").string() + ": Is a directory (os error 21)");
  EXPECT_EQ(state_.config.get(), expected);

  // An empty object stores the defaults.
  std::filesystem::remove(dir / "launcher.json");
  EXPECT_EQ(call("set_config", R"({"config":{}})"), "null");
  EXPECT_EQ(state_.config.get(), default_launcher_config());
}

}  // namespace
}  // namespace vessmark
