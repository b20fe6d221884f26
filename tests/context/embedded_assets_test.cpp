#include "context/embedded_assets.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "context/builtin_config.hpp"
#include "core/base64.hpp"
#include "core/sha256.hpp"

namespace vessmark {
namespace {

// The set the build made from the page build: every entry decompresses to its recorded length, and
// the page document names a script and a style sheet that the set holds.
TEST(EmbeddedPages, EveryEntryDecompressesAndThePageFindsItsFiles) {
  const AssetSet assets = build_app_context({}).assets;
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
  std::smatch script;
  ASSERT_TRUE(std::regex_search(*page, script, std::regex(R"re(<script type="module" crossorigin src="(/assets/index-[A-Za-z0-9_-]{8}\.js)">)re")));
  std::smatch style;
  ASSERT_TRUE(std::regex_search(*page, style, std::regex(R"re(<link rel="stylesheet" crossorigin href="(/assets/index-[A-Za-z0-9_-]{8}\.css)">)re")));
  EXPECT_TRUE(assets.contains(script[1].str()));
  EXPECT_TRUE(assets.contains(style[1].str()));
  EXPECT_NE(page->find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(page->find("<title>Vessmark</title>"), std::string::npos);
  EXPECT_NE(page->find("<div id=\"app\"></div>"), std::string::npos);

  // One hash, of the page script: what a content security policy would need to admit it.
  const auto script_bytes = assets.get(script[1].str());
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
