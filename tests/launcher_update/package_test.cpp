// A release made by scripts/package, published through the demo services' feed, is found, fetched,
// verified and unpacked as the launcher would.
#include "commands/demo_services.hpp"
#include "fixtures/run_process.hpp"
#include "launcher_update/release_archive.hpp"
#include "launcher_update/release_download.hpp"
#include "update_fixture.hpp"

namespace vessmark::test {
namespace {

TEST(PackagedRelease, IsServedByTheDemoFeedAndInstallsAsItWasBuilt) {
  testing::MinisignKeyPair keys;
  const auto folder = make_temp_folder("vessmark-package");
  const auto build = folder / "build";
  std::filesystem::create_directories(build / "resources" / "dist");
  write_text(build / "vessmark-launcher", "#!/bin/sh\necho launcher\n");
  std::filesystem::permissions(build / "vessmark-launcher", std::filesystem::perms(0755));
  write_text(build / "resources" / "dist" / "index.html", "<html>");
  ASSERT_EQ(::vessmark::testing::run_process({"bash", VESSMARK_PACKAGE_SCRIPT, "--secret-key", keys.secret_key_path().string(),
                                   "--base-url", "https://releases.invalid/launcher/", "--build", build.string(),
                                   "--out", (folder / "release").string(), "--version", "0.4.0", "--notes",
                                   "Faster start"}),
            0);
  const std::string record = read_text(folder / "release" / "latest.json");
  EXPECT_NE(record.find("https://releases.invalid/launcher/vessmark-launcher-0.4.0-linux-"), std::string::npos) << record;

  // Without a release the demo feed has nothing newer; with one it offers it from itself.
  DemoServices quiet;
  ASSERT_FALSE(quiet.base().empty());
  LauncherUpdater updater{Url::parse(quiet.base() + "/downloads/launcher/latest.json").value(), std::chrono::seconds(20),
                          parse_semver("0.3.0").value(), base64_encode(keys.public_key_file()), {}, {}};
  EXPECT_EQ(check_launcher_release(updater).value(), std::nullopt);

  DemoServices demo({"--launcher-release", (folder / "release").string()});
  ASSERT_FALSE(demo.base().empty());
  updater.feed = Url::parse(demo.base() + "/downloads/launcher/latest.json").value();
  auto update = check_launcher_release(updater);
  ASSERT_TRUE(update && *update) << (update ? "no newer release" : update.error());
  EXPECT_EQ((*update)->version, "0.4.0");
  EXPECT_EQ((*update)->notes, "Faster start");
  EXPECT_EQ((*update)->download_url.rfind(demo.base() + "/downloads/launcher/", 0), 0u);

  const auto archive = folder / "download.tar.gz";
  ASSERT_TRUE(download_release(updater, **update, archive, [](const LauncherUpdateProgress&) {}));
  ASSERT_TRUE(verify_release(archive, **update, updater.pubkey));
  std::filesystem::create_directory(folder / "unpacked");
  ASSERT_TRUE(unpack_release_archive(archive, folder / "unpacked"));
  EXPECT_EQ(folder_listing(folder / "unpacked"), (std::map<std::string, std::string>{
                                                     {".vessmark-release", "0.4.0\n"},
                                                     {"resources", "/"},
                                                     {"resources/dist", "/"},
                                                     {"resources/dist/index.html", "<html>"},
                                                     {"vessmark-launcher", "#!/bin/sh\necho launcher\n"},
                                                 }));
  // The same release announced as a later version is refused: its signature names 0.4.0.
  (*update)->version = "0.4.1";
  EXPECT_EQ(verify_release(archive, **update, updater.pubkey).error().rfind("The update was signed for version 0.4.0 ", 0), 0u);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vessmark::test
