#include "context/embedded_assets.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string_view>

#include "context/builtin_config.hpp"
#include "core/base64.hpp"
#include "core/sha256.hpp"

namespace vessmark {
namespace {

// The address quoted after `prefix` in the page when it has the build's tagged form
// "/assets/index-{8 tag characters}{suffix}" and the tag closes right after it; empty otherwise.
std::string tagged_address(const std::string& page, std::string_view prefix, std::string_view suffix) {
  const auto at = page.find(prefix);
  if (at == std::string::npos) return {};
  const auto start = at + prefix.size();
  const auto end = page.find('"', start);
  if (end == std::string::npos || page.compare(end, 2, "\">") != 0) return {};
  const std::string address = page.substr(start, end - start);
  constexpr std::string_view head = "/assets/index-";
  if (!address.starts_with(head) || !address.ends_with(suffix) || address.size() != head.size() + 8 + suffix.size()) {
    return {};
  }
  for (const char c : std::string_view(address).substr(head.size(), 8)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return {};
  }
  return address;
}

// The set the build made from the page build: the seventeen files, every entry decompresses to its
// recorded length, and the page document names a script and a style sheet that the set holds.
TEST(EmbeddedPages, EveryEntryDecompressesAndThePageFindsItsFiles) {
  const AssetSet assets = build_app_context({}).assets;
  std::vector<std::string> keys;
  for (const auto& [key, stored] : assets.entries()) {
    if (!key.starts_with("/assets/index-")) keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "/emblem.png", "/index.html", "/logo-icon.png", "/music/theme.mp3",
                      "/scenes/login-christmas.png", "/scenes/login-default-fire.json",
                      "/scenes/login-default-fire.png", "/scenes/login-default.png", "/scenes/login-dusk.png",
                      "/scenes/login-easter.png", "/scenes/login-halloween.png", "/scenes/login-logo.png",
                      "/scenes/update.png", "/worlds/beta_testing_world_icon.webp", "/worlds/members_world_icon.webp"}));
  EXPECT_EQ(assets.entries().size(), 17u);
  for (const auto& [key, stored] : assets.entries()) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(key.starts_with("/"));
    const auto bytes = assets.get(key);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), stored.served_size);
  }
  EXPECT_FALSE(assets.get("/no-such-page.html").has_value());

  const auto page = assets.get("/index.html");
  ASSERT_TRUE(page.has_value());
  const std::string script = tagged_address(*page, R"(<script type="module" crossorigin src=")", ".js");
  const std::string style = tagged_address(*page, R"(<link rel="stylesheet" crossorigin href=")", ".css");
  ASSERT_FALSE(script.empty());
  ASSERT_FALSE(style.empty());
  EXPECT_TRUE(assets.contains(script));
  EXPECT_TRUE(assets.contains(style));
  EXPECT_NE(page->find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(page->find("<title>Vessmark</title>"), std::string::npos);
  EXPECT_NE(page->find("<div id=\"app\"></div>"), std::string::npos);

  // One hash, of the page script: what a content security policy would need to admit it.
  const auto script_bytes = assets.get(script);
  ASSERT_TRUE(script_bytes.has_value());
  std::string digest;
  const std::string hex = sha256_hex(*script_bytes);
  for (std::size_t i = 0; i < hex.size(); i += 2) digest += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  ASSERT_EQ(assets.script_hashes().size(), 1u);
  EXPECT_EQ(assets.script_hashes()[0], "'sha256-" + base64_encode(digest) + "'");
  EXPECT_EQ(assets.script_hashes()[0].size(), 53u);
}

}  // namespace
}  // namespace vessmark
