/*
 * Checks that `read_updater_pubkey` returns the updater plugin's `pubkey` only when it is a
 * non-blank string, returned exactly as stored. Also checks that the key in the default context is
 * read back unchanged.
 */
#include "updater/updater_pubkey.hpp"

#include <gtest/gtest.h>

namespace vessmark {
namespace {

TEST(ReadUpdaterPubkey, OnlyAUsableStringCounts) {
  using json = nlohmann::ordered_json;
  struct Case {
    const char* name;
    std::optional<json> updater;  // none: no "updater" entry at all
    std::optional<std::string> expected;
  };
  // Whitespace-only values count as absent, including U+3000. A usable key keeps its leading space
  // and trailing newline.
  const Case cases[] = {
      {"no entry", std::nullopt, std::nullopt},
      {"entry not an object", json::array({"pubkey"}), std::nullopt},
      {"no pubkey member", json{{"endpoints", json::array()}}, std::nullopt},
      {"pubkey not a string", json{{"pubkey", 42}}, std::nullopt},
      {"pubkey null", json{{"pubkey", nullptr}}, std::nullopt},
      {"pubkey blank", json{{"pubkey", " \n\t\u3000"}}, std::nullopt},
      {"pubkey empty", json{{"pubkey", ""}}, std::nullopt},
      {"good, kept untrimmed", json{{"pubkey", " dW50cnVzdGVk\n"}}, " dW50cnVzdGVk\n"},
  };
  for (const auto& c : cases) {
    AppContext context;
    // An unrelated plugin entry is present in every case, so the reader has to pick out "updater"
    // by name.
    context.plugins["deep-link"] = json::object();
    if (c.updater) context.plugins["updater"] = *c.updater;
    EXPECT_EQ(read_updater_pubkey(context), c.expected) << c.name;
  }
}

TEST(ReadUpdaterPubkey, TheBuiltInKeyIsRead) {
  // The context is built from an empty argument list.
  const AppContext context = build_app_context({});
  EXPECT_EQ(read_updater_pubkey(context), context.plugins.at("updater").at("pubkey").get<std::string>());
}

}  // namespace
}  // namespace vessmark
