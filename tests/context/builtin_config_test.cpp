/*
 * Checks the application context that build_app_context returns for an empty argument: product
 * identity, the single main window, the build and bundle settings, the two plugin settings, and
 * the updater key. Each test builds its own context, so no state passes from one test to the next.
 */
#include "context/builtin_config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/base64.hpp"
#include "core/minisign.hpp"

namespace vessmark {
namespace {

TEST(BuiltinConfig, IdentityAndMainWindow) {
  const AppContext context = build_app_context({});
  EXPECT_EQ(context.product_name, "Vessmark");
  EXPECT_EQ(context.identifier, "net.vessmark.launcher");
  // The two empty strings are the pre-release and build parts, so the version is the plain release
  // 0.3.0.
  EXPECT_EQ(context.version, (SemVer{0, 3, 0, "", ""}));
  EXPECT_EQ(context.package.name, "Vessmark");
  EXPECT_EQ(context.package.version.text(), "0.3.0");
  EXPECT_EQ(context.package.description, "Standalone launcher and client for Vessmark");
  EXPECT_EQ(context.package.build_package_name, "kvo-desk-client");
  // The same single scheme appears again in the deep-link plugin settings checked below.
  EXPECT_EQ(context.deep_link_schemes, std::vector<std::string>{"kvo"});

  ASSERT_EQ(context.windows.size(), 1u);
  const WindowConfig& main = context.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Vessmark");
  EXPECT_EQ(main.width, 1120);
  EXPECT_EQ(main.height, 700);
  EXPECT_TRUE(main.center);
  EXPECT_FALSE(main.resizable);
  EXPECT_FALSE(main.maximizable);
  EXPECT_FALSE(main.decorations);
  EXPECT_EQ(main.background, (Rgba{11, 16, 38, 255}));
}

TEST(BuiltinConfig, BuildAndBundleValues) {
  const AppContext context = build_app_context({});
  // The serialized URL carries a trailing slash as its root path, and the port is read back from
  // that URL.
  EXPECT_EQ(context.build.dev_url.text(), "http://localhost:1420/");
  EXPECT_EQ(context.build.dev_url.port(), 1420);
  EXPECT_EQ(context.build.frontend_dist, "../dist");
  EXPECT_EQ(context.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                            "icons/128x128@2x.png", "icons/icon.icns",
                                                            "icons/icon.ico"}));
}

TEST(BuiltinConfig, PluginSettingsInTheirOrder) {
  const AppContext context = build_app_context({});
  ASSERT_EQ(context.plugins.size(), 2u);
  // Comparing the dumped text checks key order and compact formatting as well as the values.
  EXPECT_EQ(context.plugins.at("deep-link").dump(), R"({"desktop":{"schemes":["kvo"]}})");

  // This is a copy, so erasing the key file's value here leaves the context untouched for the
  // key-order check below. The value itself is checked in the next test.
  nlohmann::ordered_json updater = context.plugins.at("updater");
  ASSERT_TRUE(updater.at("pubkey").is_string());
  updater.erase("pubkey");
  EXPECT_EQ(updater.dump(),
            R"({"dangerousInsecureTransportProtocol":true,)"
            R"("endpoints":["http://127.0.0.1:3000/downloads/launcher/latest.json"],)"
            R"("windows":{"installMode":"passive"}})");
  std::vector<std::string> keys;
  // Iterating ordered_json yields keys in insertion order, so this shows "pubkey" placed between
  // "endpoints" and "windows".
  for (const auto& item : context.plugins.at("updater").items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"dangerousInsecureTransportProtocol", "endpoints", "pubkey", "windows"}));
}

TEST(BuiltinConfig, PubkeyWrapsTheConfiguredMinisignKeyFile) {
  const std::string pubkey = build_app_context({}).plugins.at("updater").at("pubkey").get<std::string>();
  // The key file is carried as base64 text and must decode to a minisign public key file with its
  // untrusted comment line.
  EXPECT_EQ(pubkey.size(), 152u);
  const auto file_text = decode_base64_text(pubkey);
  ASSERT_TRUE(file_text) << file_text.error();
  EXPECT_TRUE(file_text->starts_with("untrusted comment: ")) << *file_text;
  EXPECT_TRUE(parse_minisign_public_key(*file_text));

  // The build supplies the key file's path through this macro. Reading in binary mode keeps line
  // endings intact, so the comparison is byte for byte.
  std::ifstream in(VESSMARK_UPDATE_PUBKEY_FILE, std::ios::binary);
  std::ostringstream configured;
  configured << in.rdbuf();
  EXPECT_EQ(*file_text, configured.str());
}

}  // namespace
}  // namespace vessmark
