/*
 * Tests the launcher's release-feed handling: ordering versions, filling the feed address, reading
 * release records, choosing this platform's download, reading and writing RFC 3339 dates, and the
 * whole check against a loopback server. The check's steps are these: it fills the address's
 * placeholders, fetches the feed, reads the record, chooses the download, and only then compares
 * the release with the running version. A record whose platforms lack this platform's key
 * therefore fails even when the release is not newer. The FeedCheck cases share one fixture
 * server, and each case's `serve` replaces the body at the same path before its check.
 */
#include "launcher_update/release_feed.hpp"

#include <gtest/gtest.h>

#include "fixtures/fixture_server.hpp"

namespace vessmark {
namespace {

// Calls value() on the parse result, so every text given here is one that must parse.
SemVer version(std::string_view text) { return parse_semver(text).value(); }

// The "target-arch" key that choose_release_download looks up, as the record helper and the
// expected error text use it.
const std::string platform_key = std::string(release_target) + "-" + std::string(release_arch);

// Build metadata counts toward order here: "0.3.0+1" is newer than "0.3.0", and "+10" beats "+2"
// because numbers compare as numbers. "+b" beats "+a" as text.
TEST(ReleaseOrder, FollowsSemanticVersionsWithBuildMetadata) {
  struct Case {
    const char* release;
    const char* running;
    bool newer;
  };
  // Pre-releases rank below their release: "0.3.0-rc.1" is not newer than "0.3.0". A numeric
  // identifier ranks below an alphanumeric one, so "1.0.0-1" is not newer than "1.0.0-a".
  const Case cases[] = {
      {"0.3.0", "0.3.0", false},          {"0.2.9", "0.3.0", false},
      {"0.3.1", "0.3.0", true},           {"0.3.1-beta.1", "0.3.0", true},
      {"0.3.0-rc.1", "0.3.0", false},     {"0.3.0+1", "0.3.0", true},
      {"0.3.0+1", "0.3.0+1", false},      {"0.3.0+2", "0.3.0+10", false},
      {"0.3.0+10", "0.3.0+2", true},      {"1.0.0-alpha.1", "1.0.0-alpha", true},
      {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},  {"1.0.0-beta.11", "1.0.0-beta.2", true},
      {"1.0.0-rc.1", "1.0.0-beta.11", true},        {"1.0.0-1", "1.0.0-a", false},
      {"10.0.0", "9.99.99", true},        {"0.3.0+b", "0.3.0+a", true},
      {"0.3.0-rc.1+7", "0.3.0-rc.1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.release) + " against " + c.running);
    // Only the sign of release_order is checked, with a positive result meaning newer.
    EXPECT_EQ(release_order(version(c.release), version(c.running)) > 0, c.newer);
  }
}

TEST(FeedRequestAddress, FillsEveryPlaceholderForm) {
  struct Case {
    const char* feed;
    const char* running;
    std::string expected;
  };
  const std::string target(release_target), arch(release_arch), kind(release_bundle_type);
  // The placeholder forms are {{target}}, {{arch}}, {{current_version}} and {{bundle_type}}. A '+'
  // in the version is sent as %2B in both the path and the query. Single braces in the path come
  // out as %7B and %7D, while in the query they stay as they are.
  const Case cases[] = {
      {"https://example.invalid/{{target}}/{{arch}}/{{current_version}}", "0.3.0",
       "https://example.invalid/" + target + "/" + arch + "/0.3.0"},
      {"https://example.invalid/feed?v={{current_version}}&kind={{bundle_type}}", "0.3.0",
       "https://example.invalid/feed?v=0.3.0&kind=" + kind},
      {"https://example.invalid/{{current_version}}/x?v={{current_version}}", "0.3.0+7",
       "https://example.invalid/0.3.0%2B7/x?v=0.3.0%2B7"},
      {"http://127.0.0.1:9/latest.json", "0.3.0", "http://127.0.0.1:9/latest.json"},
      // Braces in the query are the feed's own: only the placeholders are replaced.
      {"https://example.invalid/feed?v={{current_version}}&q={a}&r=}{", "0.3.0",
       "https://example.invalid/feed?v=0.3.0&q={a}&r=}{"},
      {"https://example.invalid/{x}/{{arch}}?{{arch}}={y}", "0.3.0",
       "https://example.invalid/%7Bx%7D/" + arch + "?" + arch + "={y}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.feed);
    // The feed goes through Url::parse first, so the expected texts are also what the URL type
    // writes back.
    EXPECT_EQ(feed_request_address(Url::parse(c.feed).value(), version(c.running)).value(), c.expected);
  }
}

TEST(ReadLauncherRelease, AcceptsTheRecordForms) {
  // A leading "v" is dropped from the version: "v0.4.0" reads as 0.4.0.
  auto single = read_launcher_release(R"({"version":"v0.4.0","url":"https://x.invalid/a.tar.gz","signature":"c2ln"})");
  ASSERT_TRUE(single) << single.error();
  EXPECT_EQ(single->version.text(), "0.4.0");
  EXPECT_EQ(choose_release_download(*single).value().url, "https://x.invalid/a.tar.gz");

  // "name" stands in for "version", and "vv0.4.0" still reads as 0.4.0. A null platforms is
  // treated as absent, so the top-level url and signature are used.
  auto named = read_launcher_release(R"({"name":"vv0.4.0","platforms":null,"url":"http://x.invalid/a","signature":"s"})");
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(named->version.text(), "0.4.0");

  // Second 60 is kept as given: 23:59:60 on the last day of a month is a leap second.
  auto leap = read_launcher_release(
      R"({"version":"0.4.0","pub_date":"2016-12-31T23:59:60Z","url":"http://x.invalid/a","signature":"s"})");
  ASSERT_TRUE(leap) << leap.error();
  EXPECT_EQ(leap->pub_date->second, 60);

  // The platforms entry for platform_key wins over the other entry. The top-level "not a url" and
  // the unknown "extra" field do not fail the record when platforms has the key.
  auto full = read_launcher_release(R"({"version":"0.4.0","notes":"Fixes","pub_date":"2024-05-01T12:00:00Z",)"
                                    R"("platforms":{"other-arm":{"url":"https://x.invalid/o","signature":"o"},)"
                                    R"(")" + platform_key + R"(":{"url":"https://x.invalid/l","signature":"l"}},)"
                                    R"("url":"not a url","extra":[1,2]})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->notes, "Fixes");
  ASSERT_TRUE(full->pub_date);
  EXPECT_EQ(full->pub_date->hour, 12);
  const auto chosen = choose_release_download(*full).value();
  EXPECT_EQ(chosen.url, "https://x.invalid/l");
  EXPECT_EQ(chosen.signature, "l");
}

// "version" and "name" count as one field, so giving both is a duplicate. Errors inside a
// platforms entry are prefixed "platform <key>: ". A pre-release with a leading zero such as "-01"
// is refused. The top-level url and signature are demanded only when there are no platforms.
TEST(ReadLauncherRelease, RefusesBrokenRecordsWithTheirTexts) {
  struct Case {
    std::string record;
    std::string error;  // a prefix of the error text
  };
  const Case cases[] = {
      {R"({"notes":"x","url":"http://x.invalid/a","signature":"s"})", "missing field `version`"},
      {R"({"version":"0.4.0","name":"0.4.0","url":"http://x.invalid/a","signature":"s"})",
       "duplicate field `version`"},
      {R"({"version":"0.4.0","version":"0.4.1","url":"http://x.invalid/a","signature":"s"})",
       "duplicate field `version`"},
      {R"({"version":4,"url":"http://x.invalid/a","signature":"s"})", "invalid type: integer `4`"},
      {R"({"version":"four","url":"http://x.invalid/a","signature":"s"})", "bad version four"},
      {R"({"version":"0.4.0","pub_date":"2024-13-01T00:00:00Z","url":"http://x.invalid/a","signature":"s"})",
       "invalid value for `pub_date`: the month is out of range"},
      {R"({"version":"0.4.0","pub_date":"2024-05-01 12:00:00","url":"http://x.invalid/a","signature":"s"})",
       "invalid value for `pub_date`: no offset"},
      {R"({"version":"0.4.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"0.4.0","platforms":null,"url":"http://x.invalid/a"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"0.4.0","url":"feed.json","signature":"s"})", "invalid value for `url`"},
      {R"({"version":"0.4.0","platforms":{"a-b":{"url":"http://x.invalid/a"}}})", "platform a-b: missing field `signature`"},
      {R"({"version":"0.4.0","platforms":{"a-b":{"url":"nope","signature":"s"}}})", "platform a-b: invalid value for `url`"},
      {R"({"version":"0.4.0","platforms":[]})", "invalid type: sequence, expected a map"},
      {R"({"version":"0.4.0","platforms":{"a-b":{"url":"http://x.invalid/a","url":"http://x.invalid/b","signature":"s"}}})",
       "platform a-b: duplicate field `url`"},
      {R"({"version":"0.4.0","platforms":{"a-b":{"url":"http://x.invalid/a","signature":"s","signature":"t"}}})",
       "platform a-b: duplicate field `signature`"},
      {R"({"version":"0.4.0-01","url":"http://x.invalid/a","signature":"s"})", "bad version 0.4.0-01"},
      {R"({"version":"0.4.0","pub_date":"2016-12-31T23:58:60Z","url":"http://x.invalid/a","signature":"s"})",
       "invalid value for `pub_date`: a leap second comes only at 23:59:60 UTC on the last day of a month"},
      {R"(["0.4.0"])", "invalid type: sequence, expected struct RemoteRelease"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    auto release = read_launcher_release(c.record);
    ASSERT_FALSE(release);
    // Only the first c.error.size() characters are compared, since the texts may go on past the
    // prefix.
    EXPECT_EQ(release.error().substr(0, c.error.size()), c.error);
  }
}

TEST(ChooseReleaseDownload, NamesTheTriedKeysWhenNoneFits) {
  auto release = read_launcher_release(
      R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://x.invalid/w","signature":"w"}}})");
  ASSERT_TRUE(release);
  // The error lists every key tried as a bracketed, quoted list; here that is platform_key alone.
  EXPECT_EQ(choose_release_download(*release).error(),
            "None of the fallback platforms `[\"" + platform_key + "\"]` were found in the response `platforms` object");
}

TEST(ReleaseDate, ParsesAndWritesThePagesText) {
  struct Case {
    const char* feed;
    const char* text;
  };
  // The text drops the hour's leading zero, always shows a fraction (".0" when none is given), and
  // writes the offset as ±HH:MM:SS. A fraction of ten digits is cut to nine, and a lowercase "t"
  // and "z" are read.
  const Case cases[] = {
      {"2024-05-01T12:00:00Z", "2024-05-01 12:00:00.0 +00:00:00"},
      {"2024-05-01T09:05:03.25+02:00", "2024-05-01 9:05:03.25 +02:00:00"},
      {"2024-12-31T23:59:59.123456789-05:30", "2024-12-31 23:59:59.123456789 -05:30:00"},
      {"2024-02-29t00:00:00.1234567891z", "2024-02-29 0:00:00.123456789 +00:00:00"},
      // Leap seconds: 23:59:60 UTC on a month's last day, also written in another zone.
      {"2016-12-31T23:59:60Z", "2016-12-31 23:59:60.0 +00:00:00"},
      {"2015-06-30T23:59:60.5Z", "2015-06-30 23:59:60.5 +00:00:00"},
      {"2017-01-01T00:59:60+01:00", "2017-01-01 0:59:60.0 +01:00:00"},
      {"2016-12-31T18:29:60-05:30", "2016-12-31 18:29:60.0 -05:30:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.feed);
    auto date = parse_rfc3339(c.feed);
    ASSERT_TRUE(date) << date.error();
    EXPECT_EQ(release_date_text(*date), c.text);
  }
  // These are refused because 2023 is not a leap year, hour 24 is out of range, the offset is
  // missing, there is only a date, or the fraction is empty. Others have a one-digit offset hour,
  // a trailing space, second 61, or a leap second that is not at 23:59:60 UTC on a month's last
  // day.
  for (const char* bad : {"2023-02-29T00:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T12:00:00", "2024-05-01",
                          "2024-05-01T12:00:00.Z", "2024-05-01T12:00:00+2:00", "2024-05-01T12:00:00Z ",
                          "2016-12-31T23:59:61Z", "2016-12-31T23:58:60Z", "2016-12-30T23:59:60Z",
                          "2016-12-31T23:59:60+01:00", "2017-01-01T00:59:60Z"}) {
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  }
}

class FeedCheck : public ::testing::Test {
 protected:
  // Builds an updater aimed at the fixture server's path, with a 20-second duration, the running
  // version, and empty remaining fields.
  LauncherUpdater updater(std::string_view path, std::string_view running = "0.3.0") {
    LauncherUpdater result{Url::parse(server_.url(path)).value(), std::chrono::seconds(20), version(running), "", {}, {}};
    return result;
  }
  // Its download address, loopback port 9, is only compared as text in these checks.
  static std::string record(std::string_view version) {
    return R"({"version":")" + std::string(version) + R"(","platforms":{")" + platform_key +
           R"(":{"url":"http://127.0.0.1:9/r.tar.gz","signature":"c2ln"}}})";
  }
  test::FixtureServer server_;
};

TEST_F(FeedCheck, AnswersANewerReleaseOnly) {
  struct Case {
    std::string body;
    int status;
    bool newer;
  };
  // A 204 with an empty body is a success with no update; the outer result holds, and the inner
  // optional is empty.
  const Case cases[] = {
      {record("0.4.0"), 200, true},  {record("v0.3.1-beta.1"), 200, true}, {record("0.3.0"), 200, false},
      {record("0.2.9"), 200, false}, {record("0.3.0-rc.1"), 200, false},   {"", 204, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    server_.serve("/latest.json", c.body, c.status);
    auto answer = check_launcher_release(updater("/latest.json"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->has_value(), c.newer);
  }
  // A null "notes" gives no notes. The answer's version loses its "v", and current_version is the
  // running version's text.
  server_.serve("/latest.json", R"({"version":"v0.4.0","notes":null,"pub_date":"2024-05-01T12:00:00Z",)"
                                R"("url":"http://127.0.0.1:9/one.tar.gz","signature":"c2ln"})");
  auto update = check_launcher_release(updater("/latest.json")).value();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->version, "0.4.0");
  EXPECT_EQ(update->current_version, "0.3.0");
  EXPECT_EQ(update->notes, std::nullopt);
  EXPECT_EQ(update->download_url, "http://127.0.0.1:9/one.tar.gz");
  EXPECT_EQ(update->signature, "c2ln");
}

TEST_F(FeedCheck, FailsWithTheFeedsTexts) {
  struct Case {
    std::string body;
    int status;
    std::string error;  // a prefix
  };
  // A 404 or a 500 gives the same generic text, even with a valid record as the body. A body that
  // is not JSON gives the decoder's text instead.
  const Case cases[] = {
      {"{}", 404, "Could not fetch a valid release JSON from the remote"},
      {record("0.4.0"), 500, "Could not fetch a valid release JSON from the remote"},
      {"<html>", 200, "error decoding response body: "},
      {"[]", 200, "invalid type: sequence, expected struct RemoteRelease"},
      {R"({"notes":"n"})", 200, "missing field `version`"},
      // The download is chosen before the version decision.
      {R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"http://x.invalid/w","signature":"w"}}})", 200,
       "None of the fallback platforms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    server_.serve("/latest.json", c.body, c.status);
    auto answer = check_launcher_release(updater("/latest.json"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().substr(0, c.error.size()), c.error);
  }
}

TEST_F(FeedCheck, SendsOneRequestWithThePlaceholdersFilled) {
  // The fixture matches the decoded path; the target as sent keeps the encoding.
  const std::string path = "/feed/" + std::string(release_target) + "/0.3.0+7";
  // Only the status is served. A 204 means the check ends without an update and without reading a
  // record.
  server_.answer_status(path, 204);
  auto answer = check_launcher_release(updater("/feed/{{target}}/{{current_version}}?kind={{bundle_type}}", "0.3.0+7"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(*answer);
  const auto request = server_.last_request(path);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->target, "/feed/" + std::string(release_target) + "/0.3.0%2B7?kind=" + std::string(release_bundle_type));
  // The request asks for JSON, and the User-Agent carries the running version, build metadata
  // included.
  EXPECT_EQ(request->headers.find("Accept")->second, "application/json");
  EXPECT_EQ(request->headers.find("User-Agent")->second, "vessmark-launcher-updater/0.3.0+7");
}

TEST_F(FeedCheck, AnUnreachableFeedGivesTheClientsText) {
  LauncherUpdater unreachable = updater("/latest.json");
  // Port 1 on loopback: nothing listens there, the connection is refused at once.
  unreachable.feed = Url::parse("http://127.0.0.1:1/latest.json").value();
  auto answer = check_launcher_release(unreachable);
  ASSERT_FALSE(answer);
  // An unreachable feed gives the client's own error, not the generic text given for a bad status.
  EXPECT_NE(answer.error(), "Could not fetch a valid release JSON from the remote");
  EXPECT_FALSE(answer.error().empty());
}

}  // namespace
}  // namespace vessmark
