/*
 * Tests download_release against a FixtureServer that serves, generates, refuses or stalls a body
 * for each path. It checks the progress events, the Accept header, the byte cap and the stall
 * limit, and that a failed download leaves no file. The ReleaseDownload fixture's download()
 * builds a LauncherUpdater from the server and the given limit, points an AvailableUpdate at the
 * path, and records every progress event in events_. Separate tests cover declared_total, the
 * progress JSON, check_signed_version and verify_release.
 */
#include "launcher_update/release_download.hpp"

#include "update_fixture.hpp"

namespace vessmark::test {
namespace {

class ReleaseDownload : public ::testing::Test {
 protected:
  ReleaseDownload() : folder_(make_temp_folder("vessmark-release-download")) {}
  ~ReleaseDownload() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  Status download(const std::string& path, std::uint64_t cap = release_download_cap,
                  std::chrono::seconds limit = std::chrono::seconds(20)) {
    // The key is empty and the update has no signature; download_release is only asked to fetch,
    // not to verify.
    LauncherUpdater updater{Url::parse(server_.url("/latest.json")).value(), limit,
                            parse_semver("0.3.0").value(), "", {}, {}};
    AvailableUpdate update{"0.4.0", "0.3.0", std::nullopt, std::nullopt, server_.url(path), ""};
    return download_release(updater, update, file_, [this](const LauncherUpdateProgress& p) { events_.push_back(p); }, cap);
  }

  FixtureServer server_;
  std::filesystem::path folder_;
  std::filesystem::path file_ = folder_ / "release.tar.gz";
  std::vector<LauncherUpdateProgress> events_;
};

TEST_F(ReleaseDownload, SendsProgressInOrderThenTheClosingEvent) {
  const std::string body(300'000, 'r');
  server_.serve("/r", body);
  ASSERT_TRUE(download("/r"));
  EXPECT_EQ(read_text(file_), body);
  ASSERT_GE(events_.size(), 2u);
  std::uint64_t last = 0;
  // Every event but the last reports a growing byte count, the declared total and finished false;
  // the last reaches the body size.
  for (std::size_t i = 0; i + 1 < events_.size(); ++i) {
    EXPECT_GT(events_[i].done, last);
    last = events_[i].done;
    EXPECT_EQ(events_[i].total, body.size());
    EXPECT_FALSE(events_[i].finished);
  }
  EXPECT_EQ(last, body.size());
  // The closing event carries done 0, no total and finished true.
  EXPECT_EQ(events_.back(), (LauncherUpdateProgress{0, std::nullopt, true}));
  const auto request = server_.last_request("/r");
  EXPECT_EQ(request->headers.find("Accept")->second, "application/octet-stream");
}

TEST_F(ReleaseDownload, WithoutALengthTheTotalIsNull) {
  // serve_generated sends no length, so every event, the closing one included, has a null total;
  // the event before the last still counts all 100,000 bytes.
  server_.serve_generated("/r", 100'000);
  ASSERT_TRUE(download("/r"));
  ASSERT_GE(events_.size(), 2u);
  EXPECT_EQ(events_[events_.size() - 2].done, 100'000u);
  for (const auto& event : events_) EXPECT_EQ(event.total, std::nullopt);
}

TEST_F(ReleaseDownload, AFailedRequestSendsNothingAndKeepsNothing) {
  server_.answer_status("/r", 404);
  EXPECT_EQ(download("/r").error(), "Download request failed with status: 404 Not Found");
  server_.answer_status("/r", 599);
  // An unknown status such as 599 is reported as "<unknown status code>"; neither status sends an
  // event or leaves a file.
  EXPECT_EQ(download("/r").error(), "Download request failed with status: 599 <unknown status code>");
  EXPECT_TRUE(events_.empty());
  EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(ReleaseDownload, StopsAtTheCap) {
  // Declared too large: refused before the body; undeclared: cut off as it passes the cap.
  server_.serve("/declared", std::string(5000, 'x'));
  // 5000 bytes declared against a 4096 cap is refused before any body byte arrives, so no event is
  // sent.
  EXPECT_FALSE(download("/declared", 4096));
  EXPECT_TRUE(events_.empty());
  server_.serve_generated("/endless", 64u << 20);
  auto cut = download("/endless", 1u << 20);
  ASSERT_FALSE(cut);
  // The error names the cap in bytes: 1u << 20 is 1048576.
  EXPECT_EQ(cut.error(), "the answer is larger than 1048576 bytes");
  EXPECT_TRUE(server_.wait_until_finished("/endless"));
  // The server finished having sent less than the 64 MiB body, so the download ended the transfer
  // early.
  EXPECT_LT(server_.bytes_sent("/endless"), 64u << 20);
  EXPECT_FALSE(std::filesystem::exists(file_));
  for (const auto& event : events_) EXPECT_FALSE(event.finished);
}

TEST_F(ReleaseDownload, ASilentConnectionIsGivenUpAfterTheLimit) {
  // The head arrives, then nothing: the stall limit ends it, not a limit on the whole transfer.
  server_.stall_body("/r", "release");
  // With a 1-second limit and a body that never arrives, the download fails without a file or an
  // event.
  auto stalled = download("/r", release_download_cap, std::chrono::seconds(1));
  ASSERT_FALSE(stalled);
  EXPECT_FALSE(std::filesystem::exists(file_));
  EXPECT_TRUE(events_.empty());
  server_.release("/r");
}

TEST_F(ReleaseDownload, NeverOverwritesAnExistingFile) {
  write_text(file_, "mine");
  server_.serve("/r", "release");
  // The download fails rather than replace the file, and the file keeps its content.
  EXPECT_FALSE(download("/r"));
  EXPECT_EQ(read_text(file_), "mine");
}

TEST(DeclaredTotal, ReadsOnlyAPlainNumber) {
  EXPECT_EQ(declared_total(std::string("1234")), 1234u);
  EXPECT_EQ(declared_total(std::string("18446744073709551615")), UINT64_MAX);
  // Only plain decimal digits within 64 bits are read: empty text, 2^64, inner spaces, a sign, hex
  // and a control byte all give no total, as does a missing header.
  for (const char* bad : {"", "18446744073709551616", "12 34", "-1", "0x10", "12\x7f"}) {
    EXPECT_EQ(declared_total(std::string(bad)), std::nullopt) << bad;
  }
  EXPECT_EQ(declared_total(std::nullopt), std::nullopt);
}

TEST(LauncherUpdateProgress, IsWrittenCompactInOrder) {
  // Keys come in the order done, total, finished, with no spaces, and a missing total is written
  // as null.
  EXPECT_EQ(write_launcher_update_progress({5, 10, false}), R"({"done":5,"total":10,"finished":false})");
  EXPECT_EQ(write_launcher_update_progress({0, std::nullopt, true}), R"({"done":0,"total":null,"finished":true})");
}

TEST(SignedVersion, MustNameTheAnnouncedVersion) {
  struct Case {
    const char* comment;
    const char* announced;
    bool passes;
  };
  // The comment holds tab-separated fields, and its version field must equal the announced
  // version. A leading "v" on the signed side is dropped, build metadata is not, a non-SemVer
  // value is compared as text, and a comment with no version field fails.
  const Case cases[] = {
      {"version:0.4.0", "0.4.0", true},
      {"timestamp:1\tversion:v0.4.0\tfile:r.tar.gz", "0.4.0", true},
      {"version:0.4.0", "0.4.1", false},
      {"version:0.4.0+1", "0.4.0", false},
      {"version:0.4.0-rc.1", "0.4.0-rc.1", true},
      {"version:soon", "soon", true},
      {"version:soon", "later", false},
      {"timestamp:1\tfile:r.tar.gz", "0.4.0", false},
      {"", "0.4.0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    EXPECT_EQ(check_signed_version(c.comment, c.announced).has_value(), c.passes);
  }
  // The message quotes the signed version as written, "v" included.
  EXPECT_EQ(check_signed_version("version:v0.4.0", "0.4.1").error(),
            "The update was signed for version v0.4.0 but the update endpoint announced version 0.4.1. The endpoint "
            "response may have been tampered with to force installing a different release.");
}

TEST(VerifyRelease, AcceptsBothSignatureKindsOfTheKeyOnly) {
  testing::MinisignKeyPair keys;
  testing::MinisignKeyPair stranger;
  const auto folder = make_temp_folder("vessmark-verify-release");
  const auto file = folder / "release.tar.gz";
  const std::string bytes(200'000, 'b');
  write_text(file, bytes);
  const std::string key = base64_encode(keys.public_key_file());
  AvailableUpdate update{"0.4.0", "0.3.0", std::nullopt, std::nullopt, "", ""};
  // Signatures made with the legacy flag set and cleared both pass with the same key.
  for (bool legacy : {false, true}) {
    update.signature = base64_encode(keys.sign(bytes, legacy, "version:0.4.0"));
    EXPECT_TRUE(verify_release(file, update, key)) << legacy;
  }
  update.signature = base64_encode(stranger.sign(bytes, false, "version:0.4.0"));
  // A stranger's key and changed bytes give the same mismatch error; a signature that is not
  // base64 just fails.
  EXPECT_EQ(verify_release(file, update, key).error(), "the signature doesn't match");
  update.signature = base64_encode(keys.sign(bytes + "!", false, "version:0.4.0"));
  EXPECT_EQ(verify_release(file, update, key).error(), "the signature doesn't match");
  update.signature = "not base64!";
  EXPECT_FALSE(verify_release(file, update, key));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vessmark::test
