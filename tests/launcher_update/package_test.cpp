// A release made by scripts/package, published through the demo services' feed, is found, fetched,
// verified and unpacked as the launcher would.
#include "commands/demo_services.hpp"
#include "fixtures/run_process.hpp"
#include "launcher_update/release_archive.hpp"
#include "launcher_update/release_download.hpp"
#include "update_fixture.hpp"

namespace vessmark::test {
namespace {

// Runs the real package script under bash against a small made-up build, then follows the release
// through the demo feed, the download, the signature check and the unpack, in the order the
// launcher uses them.
TEST(PackagedRelease, IsServedByTheDemoFeedAndInstallsAsItWasBuilt) {
  testing::MinisignKeyPair keys;
  const auto folder = make_temp_folder("vessmark-package");
  const auto build = folder / "build";
  std::filesystem::create_directories(build / "resources" / "dist");
  write_text(build / "vessmark-launcher", "#!/bin/sh\necho launcher\n");
  // Mode 0755 makes the two scripts executables, as a real build's binaries are; the archive test
  // below checks that such files come back 0755.
  std::filesystem::permissions(build / "vessmark-launcher", std::filesystem::perms(0755));
  write_text(build / "vessmark-media-registry", "#!/bin/sh\n");
  std::filesystem::permissions(build / "vessmark-media-registry", std::filesystem::perms(0755));
  write_text(build / "resources" / "dist" / "index.html", "<html>");
  ASSERT_EQ(::vessmark::testing::run_process({"bash", VESSMARK_PACKAGE_SCRIPT, "--secret-key", keys.secret_key_path().string(),
                                   "--base-url", "https://releases.invalid/launcher/", "--build", build.string(),
                                   "--out", (folder / "release").string(), "--version", "0.4.0", "--notes",
                                   "Faster start"}),
            0);
  const std::string record = read_text(folder / "release" / "latest.json");
  // Only a prefix is looked for, because the archive name continues after "linux-" with a part the
  // test does not fix; the record is printed when the check fails.
  EXPECT_NE(record.find("https://releases.invalid/launcher/vessmark-launcher-0.4.0-linux-"), std::string::npos) << record;

  // Without a release the demo feed has nothing newer; with one it offers it from itself.
  DemoServices quiet;
  ASSERT_FALSE(quiet.base().empty());
  // The updater calls itself 0.3.0, so the packaged 0.4.0 counts as newer; the key is the base64
  // of the public key file, the form later passed to verify_release as updater.pubkey.
  LauncherUpdater updater{Url::parse(quiet.base() + "/downloads/launcher/latest.json").value(), std::chrono::seconds(20),
                          parse_semver("0.3.0").value(), base64_encode(keys.public_key_file()), {}, {}};
  // The check succeeds, and its value, an optional update, is empty: a demo started without a
  // release has nothing to offer.
  EXPECT_EQ(check_launcher_release(updater).value(), std::nullopt);

  DemoServices demo({"--launcher-release", (folder / "release").string()});
  ASSERT_FALSE(demo.base().empty());
  // Only the feed is changed, so the version and key set above carry over to the second demo
  // instance.
  updater.feed = Url::parse(demo.base() + "/downloads/launcher/latest.json").value();
  auto update = check_launcher_release(updater);
  // Both layers must hold: the call succeeded and found an update. The message is "no newer
  // release" when it succeeded empty, otherwise the call's error text.
  ASSERT_TRUE(update && *update) << (update ? "no newer release" : update.error());
  EXPECT_EQ((*update)->version, "0.4.0");
  EXPECT_EQ((*update)->notes, "Faster start");
  // rfind(..., 0) == 0 tests for a prefix: the offered download lives on the demo service itself,
  // not at releases.invalid as written in the record.
  EXPECT_EQ((*update)->download_url.rfind(demo.base() + "/downloads/launcher/", 0), 0u);

  const auto archive = folder / "download.tar.gz";
  ASSERT_TRUE(download_release(updater, **update, archive, [](const LauncherUpdateProgress&) {}));
  ASSERT_TRUE(verify_release(archive, **update, updater.pubkey));
  std::filesystem::create_directory(folder / "unpacked");
  ASSERT_TRUE(unpack_release_archive(archive, folder / "unpacked"));
  // Apart from the build's own files, the unpacked release holds .vessmark-release, containing the
  // version and a newline.
  EXPECT_EQ(folder_listing(folder / "unpacked"), (std::map<std::string, std::string>{
                                                     {".vessmark-release", "0.4.0\n"},
                                                     {"resources", "/"},
                                                     {"resources/dist", "/"},
                                                     {"resources/dist/index.html", "<html>"},
                                                     {"vessmark-launcher", "#!/bin/sh\necho launcher\n"},
                                                     {"vessmark-media-registry", "#!/bin/sh\n"},
                                                 }));
  // The same release announced as a later version is refused: its signature names 0.4.0.
  (*update)->version = "0.4.1";
  // The archive and its signature are unchanged; only the announced version differs, and the error
  // starts by naming the signed version, 0.4.0.
  EXPECT_EQ(verify_release(archive, **update, updater.pubkey).error().rfind("The update was signed for version 0.4.0 ", 0), 0u);
  std::filesystem::remove_all(folder);
}

// scripts/package publishes only versions the launcher reads: SemVer 2.0 after any leading "v".
TEST(PackagedRelease, RefusesAVersionTheLauncherWouldRefuse) {
  const auto folder = make_temp_folder("vessmark-package-version");
  // An empty key file is enough, since every case is expected to stop, for its version or for the
  // missing build, before a release folder is made.
  write_text(folder / "secret.key", "");
  struct Case {
    std::string version;
    bool accepted;
  };
  // Accepted: a leading "v", pre-release and build identifiers (leading zeros allowed in build
  // metadata), and a major of 2^64-1. Refused: empty pre-release or build parts, a second "+",
  // leading zeros in numeric identifiers, two parts, an empty identifier, a trailing space, and a
  // major of 2^64.
  const std::vector<Case> cases = {
      {"0.4.0", true},          {"v0.4.0", true},          {"0.4.0-rc.1", true},  {"0.4.0-0.a-b", true},
      {"0.4.0+build.01", true}, {"18446744073709551615.0.0", true},
      {"0.4.0-", false},        {"0.4.0+", false},         {"0.4.0+a+b", false},  {"01.4.0", false},
      {"0.4.0-01", false},      {"0.4.0-rc.01", false},    {"0.4", false},        {"0.4.0-a..b", false},
      {"0.4.0 ", false},        {"18446744073709551616.0.0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // The errors path becomes $0 of bash -c and the rest become $1 onward, so "$@" reruns bash
    // with the script and each argument as one word; "0.4.0 " keeps its trailing space.
    const auto errors = folder / "errors.txt";
    // The script's error text is kept in a file: bash runs it with the arguments as they are.
    const int code = ::vessmark::testing::run_process(
        {"bash", "-c", "\"$@\" 2>\"$0\"", errors.string(), "bash", VESSMARK_PACKAGE_SCRIPT, "--secret-key",
         (folder / "secret.key").string(), "--base-url", "https://releases.invalid/", "--build", (folder / "no-build").string(),
         "--out", (folder / "release").string(), "--version", c.version});
    // An accepted version goes on to look for the build, which is missing here.
    EXPECT_NE(code, 0);
    const std::string text = read_text(errors);
    // Only refused versions produce the "package: bad version <v>: " prefix; an accepted one fails
    // later, on the missing build folder.
    EXPECT_EQ(text.find("package: bad version " + c.version + ": ") == 0, !c.accepted) << text;
    EXPECT_FALSE(std::filesystem::exists(folder / "release"));
    // What the script publishes, every launcher reads.
    std::string_view launcher_reads = c.version;
    while (launcher_reads.starts_with('v')) launcher_reads.remove_prefix(1);
    if (c.accepted) {
      EXPECT_TRUE(parse_semver(launcher_reads));
    }
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vessmark::test
