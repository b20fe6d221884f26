#include "app/deep_links.hpp"

#include <gtest/gtest.h>

#include "shell/fake_shell.hpp"

namespace vessmark {
namespace {

// Three outcomes keep failures apart: "not a url" when the text does not parse, "none" when it is
// a URL but no launcher link, otherwise the link's JSON.
std::string parsed(std::string_view text) {
  auto url = Url::parse(text);
  if (!url) return "not a url";
  auto link = parse_deep_link(*url);
  return link ? write_deep_link_json(*link) : "none";
}

TEST(DeepLinks, ParsesLinksIntoActionAndWorld) {
  struct Case {
    std::string link, expected;
  };
  // The cases pin the rules. Scheme and host match without regard to case, and a world in the path
  // wins over the query. A percent-escaped path segment gives null while an escaped query value is
  // decoded. Only the first "world" key counts, and the key is case-sensitive. A value must fit a
  // signed 64-bit integer: 9223372036854775807 passes, one more gives null.
  const Case cases[] = {
      {"kvo://play", R"({"action":"play","world":null})"},
      {"KVO://PLAY?world=12", R"({"action":"play","world":12})"},
      {"kvo://open/301", R"({"action":"open","world":301})"},
      {"kvo://open/301/x", R"({"action":"open","world":301})"},
      {"kvo://open/301?world=5", R"({"action":"open","world":301})"},
      {"kvo://open/?world=5", R"({"action":"open","world":5})"},
      {"kvo://open/%33", R"({"action":"open","world":null})"},
      {"kvo://play?world=abc", R"({"action":"play","world":null})"},
      {"kvo://play?world=5&world=6", R"({"action":"play","world":5})"},
      {"kvo://play?world=-3", R"({"action":"play","world":-3})"},
      {"kvo://play?world=%2B7", R"({"action":"play","world":7})"},
      {"kvo://play?world=+7", R"({"action":"play","world":null})"},
      {"kvo://play?world=99999999999999999999", R"({"action":"play","world":null})"},
      {"kvo://play?world=-9223372036854775808", R"({"action":"play","world":-9223372036854775808})"},
      {"kvo://play?world=9223372036854775807", R"({"action":"play","world":9223372036854775807})"},
      {"kvo://play?world=9223372036854775808", R"({"action":"play","world":null})"},
      {"kvo://play?WORLD=4", R"({"action":"play","world":null})"},
      {"kvo://join?world=1", "none"},
      {"https://play/?world=1", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.link), c.expected) << c.link;
  // Links without a host are no launcher links: "play" here is a path, not the host.
  for (const char* link : {"kvo:/play?world=1", "kvo:///play", "kvo:play", "KVO:/OPEN/3"}) {
    // None of these host-less forms yields a link when given after the program path.
    EXPECT_EQ(current_deep_links({"/usr/bin/vessmark-launcher", link}).size(), 0u) << link;
    EXPECT_NE(parsed(link).substr(0, 1), "{") << link;
  }
}

// A leading plus is accepted here, so the null for a literal "+7" in a query comes from how the
// query is read, not from this parser.
TEST(DeepLinks, WorldNumbers) {
  EXPECT_EQ(parse_world_number("+7"), 7);
  EXPECT_EQ(parse_world_number("-0"), 0);
  EXPECT_EQ(parse_world_number(""), std::nullopt);
  EXPECT_EQ(parse_world_number("-"), std::nullopt);
  EXPECT_EQ(parse_world_number("1 "), std::nullopt);
  EXPECT_EQ(parse_world_number("0x10"), std::nullopt);
}

class DeepLinkHandling : public testing::Test {
 protected:
  // Every fixture test starts with the main window minimized, so an unminimized window shows that
  // handling brought it forward.
  void SetUp() override {
    WindowConfig main;
    main.label = "main";
    ASSERT_TRUE(shell_.create_window(main));
    ASSERT_TRUE(shell_.minimize("main"));
  }
  // The payloads of the `deep-link` events sent so far.
  std::vector<std::string> event_payloads() {
    std::vector<std::string> payloads;
    for (const auto& event : shell_.events()) {
      if (event.name == "deep-link") payloads.push_back(event.payload);
    }
    return payloads;
  }
  FakeShell shell_;
  AppState state_;
};

TEST_F(DeepLinkHandling, AcceptedLinksBecomePendingInOrderAndRaiseTheMainWindow) {
  std::vector<Url> links;
  for (const char* text : {"kvo://play?world=1", "kvo://join", "kvo://open/2"}) links.push_back(*Url::parse(text));
  handle_deep_links(shell_, state_, links);
  EXPECT_EQ(event_payloads(), (std::vector<std::string>{R"({"action":"play","world":1})", R"({"action":"open","world":2})"}));
  EXPECT_EQ(state_.pending_deep_link.get(), (DeepLink{"open", 2}));
  EXPECT_FALSE(shell_.find("main")->minimized);
  EXPECT_TRUE(shell_.find("main")->focused);
}

TEST_F(DeepLinkHandling, SecondLaunchHandsOverOnlyASingleLink) {
  listen_deep_link_events(shell_, state_);
  on_second_instance(shell_, state_, {"/usr/bin/vessmark-launcher"});
  // A link is handed over only when exactly one argument follows the program path. Here an extra
  // argument, and in the other calls a missing or non-launcher argument, give no event.
  on_second_instance(shell_, state_, {"/usr/bin/vessmark-launcher", "kvo://play?world=7", "extra"});
  on_second_instance(shell_, state_, {"/usr/bin/vessmark-launcher", "kvo:/play?world=7"});
  on_second_instance(shell_, state_, {"/usr/bin/vessmark-launcher", "kvo:///play"});
  on_second_instance(shell_, state_, {"/usr/bin/vessmark-launcher", "https://play/?world=7"});
  EXPECT_TRUE(event_payloads().empty());
  // A host with bytes that are no UTF-8 is raised with them escaped, and taken by nobody (found by
  // fuzzing).
  on_second_instance(shell_, state_, {"/usr/bin/vessmark-launcher", "kvo://pl\xFF" "ay/?world=7"});
  EXPECT_TRUE(event_payloads().empty());
  shell_.clear_events();
  EXPECT_EQ(state_.pending_deep_link.get(), std::nullopt);
  // The window was raised by these launches even though none of them gave a link.
  EXPECT_FALSE(shell_.find("main")->minimized);

  on_second_instance(shell_, state_, {"/usr/bin/vessmark-launcher", "KVO://PLAY?world=7"});
  // The link first goes out as the application event with its original text, upper case kept, and
  // the listener then sends the parsed record.
  EXPECT_EQ(shell_.events(), (std::vector<FakeShell::Event>{{"deep-link://new-url", R"(["kvo://PLAY?world=7"])"},
                                                            {"deep-link", R"({"action":"play","world":7})"}}));
  EXPECT_EQ(state_.pending_deep_link.get(), (DeepLink{"play", 7}));
}

// The handed-over link travels as the application event: until something listens to it, the
// link is raised and the main window brought forward, but nothing takes the link.
TEST_F(DeepLinkHandling, SecondLaunchLinkReachesTheHandlerOnlyThroughTheEvent) {
  on_second_instance(shell_, state_, {"/usr/bin/vessmark-launcher", "kvo://open/3"});
  EXPECT_EQ(shell_.events(), (std::vector<FakeShell::Event>{{"deep-link://new-url", R"(["kvo://open/3"])"}}));
  EXPECT_EQ(state_.pending_deep_link.get(), std::nullopt);
  EXPECT_FALSE(shell_.find("main")->minimized);

  // A failure to reach the pages does not keep the link from the listeners.
  listen_deep_link_events(shell_, state_);
  shell_.set_emit_result(fail("the shell is not running"));
  on_second_instance(shell_, state_, {"/usr/bin/vessmark-launcher", "kvo://open/3"});
  EXPECT_EQ(state_.pending_deep_link.get(), (DeepLink{"open", 3}));
}

TEST_F(DeepLinkHandling, NewLinkEventsAreHandledInOrder) {
  listen_deep_link_events(shell_, state_);
  ASSERT_TRUE(shell_.emit("deep-link://new-url", R"(["kvo://play?world=1","kvo://join","kvo://open/2"])"));
  EXPECT_EQ(event_payloads(), (std::vector<std::string>{R"({"action":"play","world":1})", R"({"action":"open","world":2})"}));
  EXPECT_EQ(state_.pending_deep_link.get(), (DeepLink{"open", 2}));
  EXPECT_FALSE(shell_.find("main")->minimized);
}

TEST_F(DeepLinkHandling, NewLinkPayloadsThatDoNotParseAsAWholeAreIgnored) {
  // A payload must be a JSON array of URL strings with nothing after it. Any failure drops the
  // whole payload, so not even a valid first link is taken and the window stays minimized.
  for (const char* payload : {R"("kvo://play")", R"(["kvo://play", 5])", R"(["kvo://play", "not a url"])", "{",
                              R"({"links":["kvo://play"]})", R"(["kvo://play"] x)", R"(["kvo://play"],)",
                              R"([["kvo://play"]])", ""}) {
    on_deep_link_event(shell_, state_, payload);
    EXPECT_TRUE(event_payloads().empty()) << payload;
  }
  EXPECT_EQ(state_.pending_deep_link.get(), std::nullopt);
  EXPECT_TRUE(shell_.find("main")->minimized);
  // An empty list is a list: it brings the main window forward and takes no link.
  on_deep_link_event(shell_, state_, "[]");
  EXPECT_FALSE(shell_.find("main")->minimized);
  EXPECT_TRUE(event_payloads().empty());
}

TEST(DeepLinkHandlingWithoutWindow, StillHandlesLinks) {
  FakeShell shell;
  AppState state;
  handle_deep_links(shell, state, {*Url::parse("kvo://play")});
  // Without a main window the link is still recorded; a link without a world keeps the world
  // empty.
  EXPECT_EQ(state.pending_deep_link.get(), (DeepLink{"play", std::nullopt}));
}

}  // namespace
}  // namespace vessmark
