/*
 * Tests build_hub_list, which joins the plugins found in the shipped and user folders with the
 * entries of the signed hub index, plus its two JSON renderings and name_sort_key. Each test lays
 * out plugin folders and publishes an index through the HubTest helpers, then reads the joined
 * rows through list() and ids(). list() records a failed build as a test failure and returns an
 * empty HubList, so the checks that follow fail plainly instead of reading a missing value.
 */
#include "hub/hub_list.hpp"

#include <gtest/gtest.h>

#include "core/json_writer.hpp"
#include "hub/hub_site.hpp"
#include "hub/name_sort_key.hpp"

namespace vessmark::hub_test {
namespace {

// No permissions and an empty main script; only the display name and version vary, for the cases
// where the name decides the sort.
Files named_plugin(const std::string& id, const std::string& name, const std::string& version) {
  return {{"manifest.json", manifest_text(id, version, {}, name)}, {"main.js", ""}};
}

class HubListTest : public HubTest {
 protected:
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
  // void.
  HubList list() {
    auto built = build_hub_list(state_, context_);
    EXPECT_TRUE(built) << built.error();
    return built ? *built : HubList{};
  }
  // Keeps the list's order, so comparing the result also checks the sort.
  static std::vector<std::string> ids(const HubList& list) {
    std::vector<std::string> out;
    for (const auto& row : list.plugins) out.push_back(row.id);
    return out;
  }
};

// beta gets a ".hub" marker from the second write_folder, so it reads as a hub copy; gamma is not
// on the hub; broken asks for the unknown permission "fly"; delta is offered twice, at 1.0 and
// then at 9.0.
TEST_F(HubListTest, JoinsInstalledPluginsWithTheIndex) {
  write_folder(shipped_ / "alpha", named_plugin("alpha", "Alpha", "1.0"));
  write_folder(user_ / "beta", named_plugin("beta", "Beta", "2.0"));
  write_folder(user_ / "beta", {{".hub", "x"}});
  write_folder(user_ / "gamma", named_plugin("gamma", "Gamma", "0.1"));
  write_folder(user_ / "broken", {{"manifest.json", manifest_text("broken", "1", {"fly"}, "Broken")}, {"main.js", ""}});
  set_enabled({"alpha", "broken"});
  Json delta_again = offer("delta", "9.0");
  publish({offer("alpha", "2.0"), offer("beta", "2.0"), offer("delta", "1.0"), delta_again, offer("broken", "1")});

  const HubList joined = list();
  EXPECT_EQ(joined.error, std::nullopt);
  // The order follows the names: Alpha, Beta, Broken, Gamma, then "Plugin delta".
  ASSERT_EQ(ids(joined), (std::vector<std::string>{"alpha", "beta", "broken", "gamma", "delta"}));
  const auto& alpha = joined.plugins[0];
  // Shipped at 1.0 with 2.0 on the hub: bundled, installed, enabled, an update offered, and not
  // removable.
  EXPECT_EQ(alpha, (PluginListEntry{"alpha", "Alpha", "", "", {}, "1.0", "2.0", "bundled", true, true, true, false,
                                    std::nullopt}));
  const auto& beta = joined.plugins[1];
  EXPECT_EQ(beta.source, "hub");
  // Installed at the hub's version 2.0, so no update; a hub copy in the user folder can be
  // removed.
  EXPECT_FALSE(beta.update);
  EXPECT_TRUE(beta.removable);
  const auto& broken = joined.plugins[2];
  // Listed as enabled in the settings, yet the unknown permission keeps it off and gives the
  // problem text.
  EXPECT_FALSE(broken.enabled);
  EXPECT_EQ(broken.problem, "it asks for an unknown permission \"fly\"");
  EXPECT_EQ(joined.plugins[3].latest, std::nullopt);
  const auto& delta = joined.plugins[4];
  // The first of the two delta entries is the one listed: latest is 1.0, not 9.0.
  EXPECT_EQ(delta, (PluginListEntry{"delta", "Plugin delta", "", "", {}, std::nullopt, "1.0", std::nullopt, false,
                                    false, false, false, std::nullopt}));

  EXPECT_EQ(json::write_compact(hub_list_to_json(HubList{{delta}, std::nullopt})),
            R"({"plugins":[{"id":"delta","name":"Plugin delta","author":"","description":"","permissions":[],)"
            R"("version":null,"latest":"1.0","source":null,"installed":false,"enabled":false,"update":false,)"
            R"("removable":false,"problem":null}],"error":null})");
  // The free rendering puts "error" before "plugins", unlike the compact writer, which keeps the
  // fields in order.
  EXPECT_EQ(hub_list_to_free_json(HubList{{}, "x"}).dump(), R"({"error":"x","plugins":[]})");
}

TEST_F(HubListTest, AFailingHubStillListsTheInstalledPlugins) {
  write_folder(user_ / "gamma", named_plugin("gamma", "Gamma", "0.1"));
  const std::string gone = server_.url("/gone/index.json");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "the Plugin Hub is off (no address in Settings)"},
      {" \t ", "the Plugin Hub is off (no address in Settings)"},
      {gone, "the Plugin Hub is unreachable (" + gone + " answered 404 Not Found)"},
  };
  for (const auto& [url, error] : cases) {
    set_hub_url(url);
    const HubList result = list();
    EXPECT_EQ(result.error, error) << url;
    ASSERT_EQ(ids(result), std::vector<std::string>{"gamma"}) << url;
    EXPECT_EQ(result.plugins[0].latest, std::nullopt);
    EXPECT_FALSE(result.plugins[0].update);
  }
  // The blank addresses fetch nothing; only the failing address reaches the server, once.
  EXPECT_EQ(server_.request_count("/gone/index.json"), 1u);
}

TEST_F(HubListTest, AnAddressWithSpacesAroundIsFetchedAsWritten) {
  publish({offer("alpha", "1.0")});
  set_hub_url(" " + index_url() + " ");
  const HubList result = list();
  EXPECT_EQ(result.error, std::nullopt);
  EXPECT_EQ(ids(result), std::vector<std::string>{"alpha"});
  // The signature's address is the whole text with ".sig" appended, the space kept inside it.
  EXPECT_EQ(server_.request_count("/hub/index.json .sig"), 1u);
}

// The keys abc, abc, abcd and abd put the hub's three and four before the installed one and two;
// for the two equal keys the expected order is three, then four.
TEST_F(HubListTest, SortsByNameWithoutRegardToCase) {
  write_folder(user_ / "one", named_plugin("one", "abcd", "1"));
  write_folder(user_ / "two", named_plugin("two", "Abd", "1"));
  Json three = offer("three", "1");
  three["name"] = "ABC";
  Json four = offer("four", "1");
  four["name"] = "abc";
  publish({three, four});
  EXPECT_EQ(ids(list()), (std::vector<std::string>{"three", "four", "one", "two"}));
}

// A bare AppState has no plugin roots set.
TEST_F(HubListTest, NeedsThePluginFolders) {
  AppState bare;
  auto result = build_hub_list(bare, context_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "plugins are not ready");
}

TEST(NameSortKey, UsesTheFullLowerCaseMapping) {
  // Capital sigma (U+03A3) lowers to final sigma (U+03C2, "\xCF\x82") when a cased letter comes
  // before it and none after it, case-ignorable characters (apostrophe, full stop, combining
  // accents) between them passed over; otherwise to sigma (U+03C3, "\xCF\x83").
  const std::pair<const char*, const char*> cases[] = {
      {"ABC Def", "abc def"},
      {"\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC"},             // ÄÖÜ
      {"\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x91", "\xCE\xBF\xCF\x82 \xCF\x83\xCE\xB1"},  // ΟΣ ΣΑ
      {"\xCE\xA3", "\xCF\x83"},                                           // Σ alone
      {"\xCE\x91\xCE\xA3'", "\xCE\xB1\xCF\x82'"},                           // ΑΣ'
      {"\xCE\x91\xCE\xA3'\xCE\x91", "\xCE\xB1\xCF\x83'\xCE\xB1"},               // ΑΣ'Α
      {"\xCE\x91'\xCE\xA3", "\xCE\xB1'\xCF\x82"},                           // Α'Σ
      {"\xCE\x91.\xCE\xA3 x", "\xCE\xB1.\xCF\x82 x"},                       // Α.Σ x
      {"\xCE\x91\xCE\xA3\xCC\x81\xCE\x92", "\xCE\xB1\xCF\x83\xCC\x81\xCE\xB2"},       // ΑΣ́Β
      {"\xCE\x91\xCE\xA3\xCC\x81", "\xCE\xB1\xCF\x82\xCC\x81"},                 // ΑΣ́
      {"\xCE\x91\xCE\xA3" "1", "\xCE\xB1\xCF\x82" "1"},                       // ΑΣ1: a digit is no letter
      {"1\xCE\xA3", "1\xCF\x83"},                                         // 1Σ
      {"\xC4\xB0", "i\xCC\x87"},                                           // dotted capital I
      {"a\xFF", "a\xEF\xBF\xBD"},                                           // not UTF-8
  };
  for (const auto& [name, key] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name_sort_key(name), key);
  }
}

}  // namespace
}  // namespace vessmark::hub_test
