// Screenshot names and numbering, and the notification decisions through the fake shell.
#include <future>
#include <set>
#include <thread>

#include "bridge/bridge_folders.hpp"
#include "bridge/bridge_routes.hpp"
#include "static_server/server_fixture.hpp"

namespace vessmark::test {
namespace {

// The first eight bytes are the PNG signature the screenshot route checks; the rest is arbitrary.
const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

// Builds a POST as the server would hand it to a route, with the declared length equal to the body
// size.
ServerRequest body_request(std::string body) {
  ServerRequest request;
  request.method = "POST";
  request.declared_length = body.size();
  request.body = std::move(body);
  return request;
}

// Only letters, digits and dots survive, leading dots are dropped, and a stem must remain before a
// ".png" of any case. The cut to 120 characters comes before the extension check: 116 + 4 fits,
// 117 + 4 loses its ".png". In the last case, é is removed.
TEST(ScreenshotName, KeepsSafeCharactersAndNeedsPng) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"../Shot 1.PNG", "Shot1.PNG"},
      {"a.png", "a.png"},
      {"...a.png", "a.png"},
      {"sub/dir\\x.png", "subdirx.png"},
      {".png", std::nullopt},
      {"png", std::nullopt},
      {"x.pn", std::nullopt},
      {"photo.jpg", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
      {std::string(116, 'a') + ".png", std::string(116, 'a') + ".png"},
      {std::string(117, 'a') + ".png", std::nullopt},  // ".png" falls after the 120th character
      {std::string(116, 'a') + "\xC3\xA9.png", std::string(116, 'a') + ".png"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(clean_screenshot_name(name), expected) << name.value_or("(none)");
}

class ScreenshotTest : public ServerFixture {
 protected:
  // Screenshots land under the fixture root's Pictures/Vessmark.
  fs::path folder() const { return root / "Pictures" / "Vessmark"; }
  RouteResult save(const std::string& query, const std::string& body = png) {
    return bridge_post_screenshot(*bridge, body_request(body), query);
  }
  // Returns the stored file name, or "error " plus the route's text, so cases compare as strings.
  std::string saved_file(const std::string& query) {
    auto result = save(query);
    if (!result) return "error " + result.error().text;
    return json::Free::parse(result->body)["file"].get<std::string>();
  }
};

TEST_F(ScreenshotTest, StoresUnderTheCleanedNameAndNumbersRepeats) {
  auto first = save("name=..%2FShot%201.PNG");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, json::write_compact(json::Free{
                             {"file", "Shot1.PNG"}, {"folder", "Vessmark"}, {"path", (folder() / "Shot1.PNG").string()}}));
  EXPECT_EQ(read_text(folder() / "Shot1.PNG"), png);
  EXPECT_EQ(saved_file("name=Shot1.PNG"), "Shot1-2.png");
  EXPECT_EQ(saved_file("name=Shot1.PNG"), "Shot1-3.png");

  write_text(folder() / "a.png", "");
  write_text(folder() / "a-3.png", "");
  EXPECT_EQ(saved_file("name=a.png"), "a-2.png");
  write_text(folder() / "b.png", "");
  write_text(folder() / "b-2.png", "");
  EXPECT_EQ(saved_file("name=b.png"), "b-3.png");
}

// The name is checked before the body, seven signature bytes are too few, and no folder is made on
// refusal.
TEST_F(ScreenshotTest, RefusesBadNamesBeforeBadBodies) {
  EXPECT_EQ(save("name=x.jpg", "short").error(), (RouteError{400, "bad file name"}));
  EXPECT_EQ(save("", png).error(), (RouteError{400, "bad file name"}));
  EXPECT_EQ(save("name=x.png", png.substr(0, 7)).error(), (RouteError{400, "not a PNG"}));
  EXPECT_EQ(save("name=x.png", "\xFF\xD8\xFF\xE0 a jpeg body").error(), (RouteError{400, "not a PNG"}));
  EXPECT_FALSE(fs::exists(folder()));
}

// Posts one name from as many threads as there are places. Each body differs, so the count of
// distinct stored bodies shows none was overwritten.
TEST_F(ScreenshotTest, ConcurrentSavesOfOneNameNeverOverwriteEachOther) {
  std::uint16_t port = start_live();
  std::vector<std::thread> threads;
  for (int i = 0; i < screenshots_at_once; ++i) {
    threads.emplace_back([&, i] {
      EXPECT_EQ(post(port, "/launcher/screenshot?name=same.png", png + std::to_string(i)).status, 200);
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> bodies;
  for (const auto& entry : fs::directory_iterator(folder())) bodies.insert(read_text(entry.path()));
  EXPECT_EQ(bodies.size(), static_cast<std::size_t>(screenshots_at_once));
}

// Logs go under local app data, and screenshots under Pictures/Vessmark. Without a pictures
// folder, the screenshot path fails with "unknown path".
TEST(BridgeFolderPaths, FollowTheKnownFolders) {
  auto known = std::make_shared<FixedKnownFolders>(std::map<KnownFolder, fs::path>{
      {KnownFolder::local_app_data, "/data/net.vessmark.launcher"}, {KnownFolder::pictures, "/home/p/Pictures"}});
  BridgeFolders folders = bridge_folders(known);
  EXPECT_EQ(folders.logs_dir(), fs::path("/data/net.vessmark.launcher/logs"));
  EXPECT_EQ(folders.screenshots_dir(), fs::path("/home/p/Pictures/Vessmark"));
  auto none = bridge_folders(std::make_shared<FixedKnownFolders>(std::map<KnownFolder, fs::path>{}));
  EXPECT_EQ(none.screenshots_dir().error(), "unknown path");
}

// Holding every place makes the next save answer 503.
TEST_F(ScreenshotTest, TurnsAwayScreenshotsBeyondThoseWrittenAtOnce) {
  std::vector<std::shared_ptr<void>> held;
  for (int i = 0; i < screenshots_at_once; ++i) held.push_back(take_screenshot_place(*bridge));
  for (const auto& place : held) ASSERT_TRUE(place);
  EXPECT_EQ(save("name=a.png").error(), (RouteError{503, "too many screenshots at once"}));
  // Through the server the refusal comes before the body: a client waiting to continue sends none.
  std::uint16_t port = start_live();
  RawConnection connection(port);
  // Declares a 32 MiB body with Expect: 100-continue and sends none. The 503 and the close must
  // come from the headers alone.
  connection.send("POST /launcher/screenshot?name=a.png HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                  "\r\nx-kvo-launcher: " + bridge->token +
                  "\r\nExpect: 100-continue\r\nContent-Length: 33554432\r\n\r\n");
  RawResponse busy = connection.read_response();
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body, "{\"error\":\"too many screenshots at once\"}");
  EXPECT_TRUE(connection.closed_by_peer());
  // A bad name still comes first.
  EXPECT_EQ(save("name=a.jpg").error(), (RouteError{400, "bad file name"}));
  // Places given back are taken again.
  held.clear();
  EXPECT_EQ(saved_file("name=a.png"), "a.png");
  EXPECT_EQ(post(port, "/launcher/screenshot?name=b.png", png).status, 200);
}

class NotifyTest : public ServerFixture {
 protected:
  // Runs the route on a worker-like thread while this thread plays the main thread.
  RouteResult notify(const std::string& body) {
    // The route waits on the main thread for the focus query, so this thread keeps running the
    // shell's pending tasks until the answer is ready.
    auto result = std::async(std::launch::async, [&] { return bridge_post_notify(*bridge, body_request(body)); });
    while (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) shell.run_pending();
    shell.run_pending();  // the attention request is posted after the answer
    return result.get();
  }
  // Creates "main" and "game" windows, then focuses the game or the main window.
  void open_game_window(bool focused) {
    for (const char* label : {"main", "game"}) {
      WindowConfig config;
      config.label = label;
      ASSERT_TRUE(shell.create_window(config));
    }
    ASSERT_TRUE(shell.focus(focused ? "game" : "main"));
  }
};

// With the game focused, nothing is shown unless "always" is set. Even then, no attention is
// asked.
TEST_F(NotifyTest, ShowsNothingWhileTheGameHasTheFocusUnlessAsked) {
  open_game_window(true);
  EXPECT_EQ(notify("{\"title\":\"t\"}")->body, "{\"shown\":false}");
  EXPECT_TRUE(shell.notifications().empty());
  EXPECT_EQ(notify("{\"title\":\"t\",\"always\":true}")->body, "{\"shown\":true}");
  EXPECT_EQ(shell.notifications(), (std::vector<FakeShell::Notification>{{"t", "", false}}));
  EXPECT_TRUE(shell.attention_requests().empty());
}

// With the game behind, the notification is shown with its silent flag, and attention is asked for
// the game window.
TEST_F(NotifyTest, AsksForAttentionWhenTheGameIsBehind) {
  open_game_window(false);
  EXPECT_EQ(notify("{\"title\":\"t\",\"body\":\"b\",\"silent\":true}")->body, "{\"shown\":true}");
  EXPECT_EQ(shell.notifications(), (std::vector<FakeShell::Notification>{{"t", "b", true}}));
  EXPECT_EQ(shell.attention_requests(), std::vector<std::string>{"game"});
}

// Without a game window no attention is asked. The title is cut to 120 characters, which drops the
// é, and the body to 400.
TEST_F(NotifyTest, ShowsWithoutAGameWindowAndCutsTexts) {
  std::string title = std::string(125, 't') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
  std::string body(500, 'b');
  EXPECT_EQ(notify(json::write_compact(json::Free{{"title", title}, {"body", body}}))->body, "{\"shown\":true}");
  ASSERT_EQ(shell.notifications().size(), 1u);
  EXPECT_EQ(shell.notifications()[0].title, std::string(120, 't'));
  EXPECT_EQ(shell.notifications()[0].body, std::string(400, 'b'));
  EXPECT_TRUE(shell.attention_requests().empty());
}

// A refusal from the notification service becomes a 500 with its text and asks no attention. The
// array form needs all four fields.
TEST_F(NotifyTest, ReportsRefusalsAndBadBodies) {
  shell.set_notify_result(fail("no notification service"));
  open_game_window(false);
  EXPECT_EQ(notify("{\"title\":\"t\"}").error(), (RouteError{500, "no notification service"}));
  EXPECT_TRUE(shell.attention_requests().empty());
  EXPECT_EQ(notify("{\"body\":\"b\"}").error(), (RouteError{400, "missing field `title` at line 1 column 12"}));
  EXPECT_EQ(notify("[]").error(), (RouteError{400, "invalid length 0, expected struct Notify with 4 elements at line 1 column 2"}));
}

// Nobody runs main-thread tasks here, so after 20 ms the focus query gives up. An existing game
// window is then treated as unfocused, and attention is asked.
TEST_F(NotifyTest, AnUnansweredFocusQueryCountsAsNotFocused) {
  bridge->focus_query_limit = std::chrono::milliseconds(20);
  // Nobody runs the main thread's tasks here. Without a game window: shown, no attention.
  auto alone = bridge_post_notify(*bridge, body_request("{\"title\":\"t\"}"));
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->body, "{\"shown\":true}");
  shell.run_pending();
  EXPECT_TRUE(shell.attention_requests().empty());
  // With one, even a focused one: it exists, so it is taken as not focused and asks for attention.
  open_game_window(true);
  auto result = bridge_post_notify(*bridge, body_request("{\"title\":\"t\"}"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->body, "{\"shown\":true}");
  shell.run_pending();
  EXPECT_EQ(shell.attention_requests(), std::vector<std::string>{"game"});
}

}  // namespace
}  // namespace vessmark::test
