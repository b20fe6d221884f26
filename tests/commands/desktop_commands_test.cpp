/*
 * Drives the desktop commands `open_url` and `open_folder`, and the `server_status`,
 * `take_deep_link` and `game_running` state queries, through the fixture's `call` helper. Each
 * case checks both the exact answer text and what the recording opener was asked to open.
 * `open_folder` is tested in the order of its checks: bridge present, plugin roots present, kind
 * known, known folder found, folder created, opener started.
 */
#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "commands/desktop_open.hpp"
#include "core/file_io.hpp"
#include "core/json_writer.hpp"
#include "core/url.hpp"

namespace vessmark {
namespace {

class DesktopCommandsTest : public test::CommandFixture {};

TEST_F(DesktopCommandsTest, OpenUrlOpensOnlyWebAddressesInTheirNormalForm) {
  // `answer` is the whole reply text: "null" when the url was opened, otherwise "error: " followed
  // by the message.
  struct Case {
    std::string url, answer, opened;  // opened: what the opener was asked, empty for nothing
  };
  // Accepted cases show the form the opener receives: scheme and host lowercased, surrounding
  // spaces trimmed, spaces in the path percent-encoded, and a port dropped only when it is the
  // scheme's default (443 for https, 80 for http, but 80 kept on https). Refusals quote the url
  // exactly as sent, spaces and case included. The last two cases take their text from
  // `Url::parse` itself, so they stay right if the parser's wording changes.
  const Case cases[] = {
      {"https://example.com/a b", "null", "url:https://example.com/a%20b"},
      {"  HTTPS://Example.COM  ", "null", "url:https://example.com/"},
      {"HTTPS://EXAMPLE.com:443", "null", "url:https://example.com/"},
      {"http://example.com:80/a", "null", "url:http://example.com/a"},
      {"https://example.com:80/", "null", "url:https://example.com:80/"},
      {"https://b\xC3\xBC" "cher.de/x", "null", "url:https://xn--bcher-kva.de/x"},
      {"Https://\xC3\x89X.com/", "null", "url:https://xn--x-9fa.com/"},
      {"https://user:pw@Example.com/", "null", "url:https://user:pw@example.com/"},
      {"https://\xEF\xBF\xBD.de/", "error: invalid international domain name", ""},
      {"http://127.0.0.1:8080/x?y=1#z", "null", "url:http://127.0.0.1:8080/x?y=1#z"},
      {"file:///etc/passwd", "error: refusing to open file:///etc/passwd", ""},
      {" FTP://Example.com/ ", "error: refusing to open  FTP://Example.com/ ", ""},
      {"kvo://play?world=1", "error: refusing to open kvo://play?world=1", ""},
      // Addresses without a host are refused for their scheme, not for their form.
      {"mailto:a@example.com", "error: refusing to open mailto:a@example.com", ""},
      {" JavaScript:alert(1)", "error: refusing to open  JavaScript:alert(1)", ""},
      {"about:blank", "error: refusing to open about:blank", ""},
      {"data:text/html,<b>x</b>", "error: refusing to open data:text/html,<b>x</b>", ""},
      {"kvo:/play", "error: refusing to open kvo:/play", ""},
      {"1.2.3.4", "error: " + Url::parse("1.2.3.4").error(), ""},
      {"", "error: " + Url::parse("").error(), ""},
  };
  for (const auto& c : cases) {
    // Counting before the call lets a refused case show that the opener's list did not grow,
    // whatever earlier cases added to it.
    const std::size_t before = opener_->opened().size();
    EXPECT_EQ(call("open_url", json::write_compact(json::Free{{"url", c.url}})), c.answer) << c.url;
    auto opened = opener_->opened();
    if (c.opened.empty()) {
      EXPECT_EQ(opened.size(), before) << c.url;
    } else {
      // ASSERT ends the test here, so `back()` is never read from a list that did not grow and
      // could hold an earlier case's entry.
      ASSERT_EQ(opened.size(), before + 1) << c.url;
      EXPECT_EQ(opened.back(), c.opened);
    }
  }
  // A missing key is reported with both the key and the command name, before any url check runs.
  EXPECT_EQ(call("open_url", "{}"),
            "error: invalid args `url` for command `open_url`: command open_url missing required key url");

  // Once the opener is made to fail, a url that passes every check answers with the opener's own
  // message, unchanged.
  opener_->fail_with("xdg-open is not installed");
  EXPECT_EQ(call("open_url", R"({"url":"https://example.com"})"), "error: xdg-open is not installed");
}

TEST_F(DesktopCommandsTest, OpenFolderNeedsTheBridgeThenAKnownKind) {
  // Without the bridge every kind, even an unknown one, gets the same error, so the bridge is
  // checked before the kind is looked at.
  for (const char* kind : {"logs", "plugins", "nonsense"}) {
    EXPECT_EQ(call("open_folder", std::string(R"({"kind":")") + kind + "\"}"), "error: launcher bridge is not running")
        << kind;
  }
  // A placeholder bridge passes the first check; `plugins` then fails on the missing plugin roots,
  // which are set next.
  state_.bridge.set(placeholder<BridgeState>());
  EXPECT_EQ(call("open_folder", R"({"kind":"plugins"})"), "error: plugins are not ready");
  state_.plugin_roots.set(placeholder<PluginRoots>());

  // Only Pictures is made here; the `is_directory` checks below show each target folder exists
  // once its call returns.
  std::filesystem::create_directories(dir_ / "Pictures");
  struct Case {
    std::string kind;
    std::filesystem::path folder;  // empty: refused
  };
  // Kind matching is exact: a different case, empty text or a path-like kind is refused, with the
  // kind quoted as sent.
  const Case cases[] = {
      {"plugins", dir_ / "roaming" / "plugins"},
      {"screenshots", dir_ / "Pictures" / "Vessmark"},
      {"logs", dir_ / "local" / "logs"},
      {"Logs", {}},
      {"", {}},
      {"logs/..", {}},
  };
  for (const auto& c : cases) {
    const std::string answer = call("open_folder", json::write_compact(json::Free{{"kind", c.kind}}));
    if (c.folder.empty()) {
      EXPECT_EQ(answer, "error: no folder called " + c.kind);
      continue;
    }
    // On success the answer is the folder's path written as a JSON string.
    EXPECT_EQ(answer, json::write_compact(json::Free(c.folder.string()))) << c.kind;
    EXPECT_TRUE(std::filesystem::is_directory(c.folder)) << c.kind;
    EXPECT_EQ(opener_->opened().back(), "folder:" + c.folder.string());
  }
  // Exactly the three accepted kinds reached the opener; the refused ones added nothing.
  EXPECT_EQ(opener_->opened().size(), 3u);
  // A folder that exists already is opened again.
  EXPECT_EQ(call("open_folder", R"({"kind":"logs"})"), json::write_compact(json::Free((dir_ / "local" / "logs").string())));
}

TEST_F(DesktopCommandsTest, OpenFolderReportsLookupCreationAndStartFailures) {
  state_.bridge.set(placeholder<BridgeState>());
  // Only local_app_data is known, so `screenshots` fails at looking up the pictures folder.
  set_known_folders({{KnownFolder::local_app_data, dir_ / "local"}});
  EXPECT_EQ(call("open_folder", R"({"kind":"screenshots"})"), "error: unknown path");

  // Pictures is a file, so the folder in it cannot be made.
  ASSERT_TRUE(replace_file_durably(dir_ / "Pictures", "not a folder"));
  set_known_folders({{KnownFolder::pictures, dir_ / "Pictures"}, {KnownFolder::local_app_data, dir_ / "local"}});
  // With Pictures now a plain file, making the folder inside it fails with the OS error text.
  EXPECT_EQ(call("open_folder", R"({"kind":"screenshots"})"), "error: Not a directory (os error 20)");
  EXPECT_TRUE(opener_->opened().empty());

  // This opener failure comes after the folder is made: the call errors, yet the logs folder stays
  // on disk.
  opener_->fail_with("no file manager");
  EXPECT_EQ(call("open_folder", R"({"kind":"logs"})"), "error: no file manager");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "local" / "logs"));
}

TEST_F(DesktopCommandsTest, StateReportsBeforeAndAfterSetup) {
  // Before setup, the state queries answer null or false rather than errors.
  EXPECT_EQ(call("server_status"), "null");
  EXPECT_EQ(call("take_deep_link"), "null");
  EXPECT_EQ(call("game_running"), "false");

  // Both ports are set, but `server_status` reports only the live one.
  state_.live_port.set(43610);
  state_.beta_port.set(43611);
  state_.pending_deep_link.set(DeepLink{"play", 7});
  // The second set replaces the first pending link: only the "open" link is taken, and taking it
  // empties the slot.
  state_.pending_deep_link.set(DeepLink{"open", std::nullopt});
  EXPECT_EQ(call("server_status"), "43610");
  EXPECT_EQ(call("take_deep_link"), R"({"action":"open","world":null})");
  EXPECT_EQ(call("take_deep_link"), "null");
  // The world number is written as the exact 64-bit integer, even at INT64_MIN.
  state_.pending_deep_link.set(DeepLink{"play", INT64_MIN});
  EXPECT_EQ(call("take_deep_link"), R"({"action":"play","world":-9223372036854775808})");

  // `game_running` turns true as soon as a window labelled "game" exists.
  WindowConfig game;
  game.label = "game";
  game.url = "http://127.0.0.1:43610/index.html";
  ASSERT_TRUE(shell_.create_window(game));
  EXPECT_EQ(call("game_running"), "true");
}

}  // namespace
}  // namespace vessmark
