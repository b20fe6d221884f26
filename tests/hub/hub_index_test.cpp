/*
 * Tests the Plugin Hub index at three levels: validate_hub_entry on boundary values and the exact
 * texts it refuses with, read_hub_index on the record shapes it accepts and its error texts, and
 * fetch_hub_index against the fixture's HTTP server, which also serves a signature file beside the
 * index. The table tests change one thing in a known-good value per case and compare one string,
 * so passes and refusals are checked the same way. The fetch tests reach the same server by a
 * loopback address and by a host name that is not loopback, because a missing signature is excused
 * only from loopback.
 */
#include "hub/hub_index.hpp"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "hub/hub_site.hpp"

namespace vessmark::hub_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Passes validate_hub_entry as built. Its two files of 10 bytes make 20 in all, which the size
// cases count on: 4,194,304 - 10 for the first file plus the second's 10 is exactly 4 MiB.
HubPlugin valid_entry() {
  HubPlugin entry;
  entry.id = "demo";
  entry.name = "Demo";
  entry.version = "1.0.0";
  entry.permissions = {"chat", "overlay"};
  entry.files = {{"manifest.json", 10, std::string(64, 'a')}, {"main.js", 10, std::string(64, 'b')}};
  return entry;
}

// validate_hub_entry gives back an error text or nothing. Nothing becomes "<passes>", so every
// case's expected value is a single string.
std::string check(const HubPlugin& entry) { return validate_hub_entry(entry).value_or("<passes>"); }

TEST(HubEntryCheck, BoundariesAndTexts) {
  struct Case {
    const char* what;
    std::function<void(HubPlugin&)> change;
    std::string expected;
  };
  // Builds count files, 1 byte each, with manifest.json first and then f1.js, f2.js and so on.
  // Only the count varies, so count 65 gives manifest.json plus f1.js to f64.js and nothing else
  // can fail.
  auto with_files = [](std::size_t count) {
    std::vector<HubFile> files{{"manifest.json", 1, std::string(64, 'a')}};
    while (files.size() < count) files.push_back({"f" + std::to_string(files.size()) + ".js", 1, std::string(64, 'a')});
    return files;
  };
  // Returns a change that appends one file at path and keeps the two valid files, so the outcome
  // depends on that path alone.
  auto with_path = [](std::string path) {
    return [path](HubPlugin& e) { e.files.push_back({path, 1, std::string(64, 'a')}); };
  };
  const std::vector<Case> cases = {
      {"valid", [](HubPlugin&) {}, "<passes>"},
      {"id of 48", [](HubPlugin& e) { e.id = std::string(48, 'a'); }, "<passes>"},
      {"id of 49", [](HubPlugin& e) { e.id = std::string(49, 'a'); }, "bad plugin id \"" + std::string(49, 'a') + "\""},
      {"empty id", [](HubPlugin& e) { e.id = ""; }, "bad plugin id \"\""},
      {"id with a space", [](HubPlugin& e) { e.id = "my plugin"; }, "bad plugin id \"my plugin\""},
      {"id with a capital", [](HubPlugin& e) { e.id = "Demo"; }, "bad plugin id \"Demo\""},
      {"id with a quote and a line feed", [](HubPlugin& e) { e.id = "a\"b\n"; }, "bad plugin id \"a\\\"b\\n\""},
      {"id checked first", [](HubPlugin& e) { e.id = "_"; e.version = ""; e.files.clear(); }, "bad plugin id \"_\""},
      {"version of 32", [](HubPlugin& e) { e.version = std::string(32, '1'); }, "<passes>"},
      {"version of 33", [](HubPlugin& e) { e.version = std::string(33, '1'); }, "demo: bad version \"" + std::string(33, '1') + "\""},
      {"empty version", [](HubPlugin& e) { e.version = ""; }, "demo: bad version \"\""},
      {"version .1", [](HubPlugin& e) { e.version = ".1"; }, "demo: bad version \".1\""},
      {"version 1.0.0-beta+2", [](HubPlugin& e) { e.version = "1.0.0-beta+2"; }, "<passes>"},
      {"version with a slash", [](HubPlugin& e) { e.version = "1/2"; }, "demo: bad version \"1/2\""},
      {"unknown permission", [](HubPlugin& e) { e.permissions = {"chat", "Chat", "fly"}; }, "demo: unknown permission \"Chat\""},
      {"no files", [](HubPlugin& e) { e.files.clear(); }, "demo: too many or no files"},
      {"64 files", [&](HubPlugin& e) { e.files = with_files(64); }, "<passes>"},
      {"65 files", [&](HubPlugin& e) { e.files = with_files(65); }, "demo: too many or no files"},
      {"exactly 4 MiB",
       [](HubPlugin& e) { e.files[0].size = 4'194'304 - 10; }, "<passes>"},
      {"one byte over 4 MiB", [](HubPlugin& e) { e.files[0].size = 4'194'304 - 9; }, "demo: too large"},
      {"sizes that wrap around",
       [](HubPlugin& e) {
         // In 64-bit arithmetic UINT64_MAX plus 2 wraps around to 1, which is under the cap. The
         // expected "too large" shows that the total is not taken as the wrapped sum.
         e.files[0].size = UINT64_MAX;
         e.files[1].size = 2;
       },
       "demo: too large"},
      {"nested path", with_path("js/main.js"), "<passes>"},
      {"doubled separator", with_path("js//main.js"), "<passes>"},
      {"hidden file", with_path("js/.hidden.js"), "demo: bad file \"js/.hidden.js\""},
      {"dot piece", with_path("js/./main.js"), "demo: bad file \"js/./main.js\""},
      {"leading dot piece", with_path("./main.js"), "demo: bad file \"./main.js\""},
      {"parent piece", with_path("../x.js"), "demo: bad file \"../x.js\""},
      {"absolute", with_path("/main.js"), "demo: bad file \"/main.js\""},
      {"backslash", with_path("js\\main.js"), "demo: bad file \"js\\\\main.js\""},
      {"drive prefix", with_path("C:main.js"), "demo: bad file \"C:main.js\""},
      {"a colon in a later piece", with_path("js/http:x.js"), "<passes>"},
      {"a colon in the first piece", with_path("http:x.js"), "<passes>"},
      {"scheme-relative", with_path("//elsewhere/x.js"), "demo: bad file \"//elsewhere/x.js\""},
      {"control character", with_path("a\x01.js"), "demo: bad file \"a\\u{1}.js\""},
      {"empty path", with_path(""), "demo: bad file \"\""},
      {"short digest", [](HubPlugin& e) { e.files[1].sha256.pop_back(); }, "demo: bad file \"main.js\""},
      {"upper-case digest passes here", [](HubPlugin& e) { e.files[1].sha256 = std::string(64, 'B'); }, "<passes>"},
      {"no manifest", [](HubPlugin& e) { e.files[0].path = "Manifest.json"; }, "demo: no manifest.json"},
  };
  // Every case starts from a fresh valid_entry, so no change carries over into the next case.
  for (const Case& c : cases) {
    HubPlugin entry = valid_entry();
    c.change(entry);
    EXPECT_EQ(check(entry), c.expected) << c.what;
  }
}

// The index may be an object with a "plugins" field or a bare array, and so may each entry: named
// fields, or seven values in order. "{}" and "[]" both read as no plugins, and an unknown field
// such as "extra" is ignored. Duplicate fields and wrong types are refused with the reader's own
// text.
TEST(HubIndexReader, ReadsTheThreeRecords) {
  struct Case {
    const char* text;
    std::size_t plugins;  // when read
    const char* error;    // a part of the reader's text, or nullptr
  };
  // The digest "x" reads without complaint, since the reader checks only the shape. Digest length
  // is left to validate_hub_entry.
  const std::string files = R"("files":[{"path":"manifest.json","size":2,"sha256":"x"}])";
  const std::string entry = R"({"id":"a","name":"A","version":"1",)" + files + "}";
  const std::vector<std::pair<std::string, Case>> cases = {
      {"{}", {"", 0, nullptr}},
      {R"({"plugins":[]})", {"", 0, nullptr}},
      {"[]", {"", 0, nullptr}},
      {" [[]] \n", {"", 0, nullptr}},
      {R"({"plugins":[)" + entry + R"(],"extra":{"x":[1]}})", {"", 1, nullptr}},
      {R"({"plugins":[["a","A","1","","",[],[["manifest.json",2,"x"]]]]})", {"", 1, nullptr}},
      {"", {"", 0, "EOF while parsing a value"}},
      {"{} x", {"", 0, "trailing characters"}},
      {R"({"plugins":[{"id":"a","name":"A","version":"1"}]})", {"", 0, "missing field `files`"}},
      {R"({"plugins":[],"plugins":[]})", {"", 0, "duplicate field `plugins`"}},
      {R"({"plugins":[{"id":"a","id":"b"}]})", {"", 0, "duplicate field `id`"}},
      {R"({"plugins":[["a","A","1","","",[]]]})", {"", 0, "invalid length 6, expected struct HubPlugin with 7 elements"}},
      {R"({"plugins":[{"id":"a","name":"A","version":"1","files":[{"path":"m","size":-1,"sha256":"x"}]}]})",
       {"", 0, "invalid value: integer `-1`, expected u64"}},
      {R"({"plugins":[{"id":"a","name":"A","version":"1","files":[{"path":"m","size":1.5,"sha256":"x"}]}]})",
       {"", 0, "invalid type: floating point `1.5`, expected u64"}},
      {R"({"plugins":7})", {"", 0, "invalid type: integer `7`, expected a sequence"}},
      {R"({"plugins":[7]})", {"", 0, "invalid type: integer `7`, expected struct HubPlugin"}},
      {"7", {"", 0, "invalid type: integer `7`, expected struct Index"}},
  };
  // A refusal must carry both the expected phrase and a position (" at line "), so the message can
  // point into the file.
  for (const auto& [text, c] : cases) {
    auto index = read_hub_index(text);
    if (c.error == nullptr) {
      ASSERT_TRUE(index) << text << ": " << index.error().text();
      EXPECT_EQ(index->plugins.size(), c.plugins) << text;
    } else {
      ASSERT_FALSE(index) << text;
      EXPECT_THAT(index.error().text(), HasSubstr(c.error)) << text;
      EXPECT_THAT(index.error().text(), HasSubstr(" at line ")) << text;
    }
  }
  // In the object form author, description and permissions may be left out, and they default to
  // empty.
  auto optional = read_hub_index(R"({"plugins":[)" + entry + "]}");
  ASSERT_TRUE(optional);
  EXPECT_EQ(optional->plugins[0].author, "");
  EXPECT_EQ(optional->plugins[0].description, "");
  EXPECT_TRUE(optional->plugins[0].permissions.empty());
}

class HubIndexFetchTest : public HubTest {
 protected:
  // The hub's own host under a name that is not loopback by itself.
  HttpClientOptions named_host_options() const {
    // Copies the hub's usual client options and adds hub.example as a loopback host name.
    HttpClientOptions options = hub_http_client_options();
    options.loopback_hosts = {"hub.example"};
    return options;
  }
  // The same local server and port, reached under hub.example instead of a loopback address.
  std::string named_url(const std::string& path) const {
    return "http://hub.example:" + std::to_string(server_.port()) + path;
  }
  std::optional<std::string> key() const { return base64_encode(key_->public_key_file()); }
  // On success, the ids in the order returned, such as "[alpha,gamma]"; on failure, the error text
  // unchanged. One string comparison then covers both outcomes.
  std::string fetch_text(const std::string& address, const std::optional<std::string>& public_key,
                         const HttpClientOptions& options = hub_http_client_options()) {
    auto fetched = fetch_hub_index(address, public_key, options);
    if (!fetched) return fetched.error();
    std::string ids;
    for (const HubPlugin& entry : *fetched) ids += (ids.empty() ? "" : ",") + entry.id;
    return "[" + ids + "]";
  }
  // beta's version ".1" fails the entry check. The fetch drops that entry without failing the
  // list, which is why a good fetch reads "[alpha,gamma]" and never lists beta.
  std::string index_text() {
    Json a = offer("alpha", "1.0.0");
    Json bad = offer("beta", "1.0.0");
    bad["version"] = ".1";  // fails the entry check: left out silently
    Json c = offer("gamma", "2.0.0", {"notify"});
    Json index{{"plugins", {a, bad, c}}};
    return index.dump();
  }
};

// The signature is fetched from the index address with ".sig" appended, and each case serves a
// different body there. A signature from the suite's key is accepted in both forms that key_->sign
// makes, even with a trailing line break. A tampered text or another key's signature fails to
// match. A missing file, or one over 4,096 bytes, endless, an endless error page, or not UTF-8,
// counts as no signature: loopback takes the list, the named host refuses it. Exactly 4,096 bytes
// is read and then fails to decode.
TEST_F(HubIndexFetchTest, SignatureMatrix) {
  const std::string text = index_text();
  const std::string sig = "/hub/index.json.sig";
  struct Case {
    const char* what;
    std::function<void()> serve_signature;
    std::string from_loopback;
    std::string from_named_host;
  };
  const std::string not_signed = "the Plugin Hub list is not signed (no index.json.sig)";
  const std::vector<Case> cases = {
      {"valid prehashed", [&] { server_.serve(sig, base64_encode(key_->sign(text))); }, "[alpha,gamma]", "[alpha,gamma]"},
      {"valid legacy, with a line break", [&] { server_.serve(sig, base64_encode(key_->sign(text, true)) + "\n"); },
       "[alpha,gamma]", "[alpha,gamma]"},
      {"tampered", [&] { server_.serve(sig, base64_encode(key_->sign(text + " "))); },
       "the Plugin Hub list is not trusted: the signature doesn't match",
       "the Plugin Hub list is not trusted: the signature doesn't match"},
      {"another key", [&] {
         testing::MinisignKeyPair other;
         server_.serve(sig, base64_encode(other.sign(text)));
       },
       "the Plugin Hub list is not trusted: the signature doesn't match",
       "the Plugin Hub list is not trusted: the signature doesn't match"},
      {"not base64", [&] { server_.serve(sig, key_->sign(text)); },
       "the Plugin Hub list is not trusted: bad base64: ", "the Plugin Hub list is not trusted: bad base64: "},
      {"empty", [&] { server_.serve(sig, ""); },
       "the Plugin Hub list is not trusted: bad signature: Invalid encoding in minisign data",
       "the Plugin Hub list is not trusted: bad signature: Invalid encoding in minisign data"},
      {"missing", [&] { server_.answer_status(sig, 404); }, "[alpha,gamma]", not_signed},
      // A signature over the cap counts as none: not signed from a named host, unsigned from loopback.
      {"over 4,096 bytes", [&] { server_.serve(sig, std::string(4'097, 'A')); }, "[alpha,gamma]", not_signed},
      {"endless", [&] { server_.serve_generated(sig, 64ull << 20); }, "[alpha,gamma]", not_signed},
      {"exactly 4,096 bytes", [&] { server_.serve(sig, std::string(4'096, 'A')); },
       "the Plugin Hub list is not trusted: bad ", "the Plugin Hub list is not trusted: bad "},
      {"an endless error page", [&] { server_.serve_generated(sig, 64ull << 20, 404); }, "[alpha,gamma]", not_signed},
      {"not UTF-8", [&] { server_.serve(sig, "\xff\xfe"); }, "[alpha,gamma]", not_signed},
  };
  // One index text serves every case. Only the signature path changes from case to case.
  server_.serve("/hub/index.json", text);
  for (const Case& c : cases) {
    c.serve_signature();
    // StartsWith, because some errors end in decoder detail, such as the rest of the "bad base64"
    // text.
    EXPECT_THAT(fetch_text(index_url(), key()), StartsWith(c.from_loopback)) << c.what;
    EXPECT_THAT(fetch_text(named_url("/hub/index.json"), key(), named_host_options()), StartsWith(c.from_named_host))
        << c.what;
  }
}

TEST_F(HubIndexFetchTest, LoopbackExcusesAMissingSignatureOnlyWhenItServedTheIndex) {
  server_.serve("/hub/index.json", index_text());
  server_.answer_status("/hub/index.json.sig", 404);
  // A mixed-case "LocalHost" still counts as loopback, so the unsigned list is taken.
  const std::string localhost = "http://LocalHost:" + std::to_string(server_.port()) + "/hub/index.json";
  EXPECT_EQ(fetch_text(localhost, key()), "[alpha,gamma]");
  // A loopback address that redirects to another host proves nothing about where the index came from.
  server_.serve("/hub/away.json", "", 302, {{"Location", named_url("/hub/index.json")}});
  // The request starts at a loopback address but is redirected to hub.example. The index then
  // comes from a named host, and a missing signature is refused.
  EXPECT_EQ(fetch_text(server_.url("/hub/away.json"), key(), named_host_options()),
            "the Plugin Hub list is not signed (no index.json.sig)");
}

TEST_F(HubIndexFetchTest, WithoutAKeyNoSignatureIsAsked) {
  server_.serve("/hub/index.json", index_text());
  // With no key (nullopt) the unsigned list is taken even from a named host, and the count of 0
  // shows the signature file is never requested.
  EXPECT_EQ(fetch_text(named_url("/hub/index.json"), std::nullopt, named_host_options()), "[alpha,gamma]");
  EXPECT_EQ(server_.request_count("/hub/index.json.sig"), 0u);
}

TEST_F(HubIndexFetchTest, TheSignatureFollowsTheWholeAddress) {
  // The fixture answers the path whatever the query, so the signature read is the index itself.
  server_.serve("/hub/index.json", "{}");
  // The signature address keeps the query: "?v=2" becomes "/hub/index.json?v=2.sig". The fixture
  // ignores the query, so that request receives "{}", which fails as base64 at offset 0. The two
  // requests are the index and the signature.
  EXPECT_EQ(fetch_text(index_url() + "?v=2", key()),
            "the Plugin Hub list is not trusted: bad base64: Invalid symbol 123, offset 0.");
  EXPECT_EQ(server_.request_count("/hub/index.json"), 2u);
  EXPECT_EQ(server_.last_request("/hub/index.json")->target, "/hub/index.json?v=2.sig");
}

TEST_F(HubIndexFetchTest, FailuresOfTheIndexItself) {
  // Exactly hub_index_cap bytes: "{}" plus cap - 2 spaces. It is accepted and reads as an empty
  // list, while one more byte is refused as too large.
  const std::string padded = "{}" + std::string(hub_index_cap - 2, ' ');
  server_.serve("/exact.json", padded);
  EXPECT_EQ(fetch_text(server_.url("/exact.json"), std::nullopt), "[]");
  server_.serve("/over.json", padded + " ");
  EXPECT_EQ(fetch_text(server_.url("/over.json"), std::nullopt),
            "the Plugin Hub is unreachable (" + server_.url("/over.json") + " is too large)");
  // A body that never declares its length is cut off as soon as it passes the cap.
  constexpr std::uint64_t endless = 256ull << 20;
  // 256 MiB served with no declared length.
  server_.serve_generated("/endless.json", endless);
  EXPECT_EQ(fetch_text(server_.url("/endless.json"), std::nullopt),
            "the Plugin Hub is unreachable (" + server_.url("/endless.json") + " is too large)");
  // Waits for the server to finish sending. Fewer than 64 MiB sent shows the fetch stopped reading
  // at the cap instead of draining the body.
  ASSERT_TRUE(server_.wait_until_finished("/endless.json"));
  // Socket buffers absorb a few megabytes at most; the rest was never sent.
  EXPECT_LT(server_.bytes_sent("/endless.json"), endless / 4);

  // A path that is never served answers 404, and the error names the status with its reason
  // phrase.
  EXPECT_EQ(fetch_text(server_.url("/none.json"), std::nullopt),
            "the Plugin Hub is unreachable (" + server_.url("/none.json") + " answered 404 Not Found)");
  // An error page is its status, not its size: one over the cap, or one that never ends.
  server_.serve_generated("/gone.json", endless, 404);
  EXPECT_EQ(fetch_text(server_.url("/gone.json"), std::nullopt),
            "the Plugin Hub is unreachable (" + server_.url("/gone.json") + " answered 404 Not Found)");
  server_.stall_body("/busy.json", "late", 503);
  // The body is held back, yet the error is the 503 status alone.
  EXPECT_EQ(fetch_text(server_.url("/busy.json"), std::nullopt),
            "the Plugin Hub is unreachable (" + server_.url("/busy.json") + " answered 503 Service Unavailable)");
  // A text that does not parse as an address fails before any request is made.
  EXPECT_THAT(fetch_text("not an address", std::nullopt), StartsWith("bad Plugin Hub address: "));
  server_.serve("/empty.json", "");
  // An empty body fails in the reader, and its text follows the "bad Plugin Hub list: " prefix.
  EXPECT_THAT(fetch_text(server_.url("/empty.json"), std::nullopt), StartsWith("bad Plugin Hub list: EOF while parsing"));
  server_.serve("/nofiles.json", R"({"plugins":[{"id":"a","name":"A","version":"1"}]})");
  EXPECT_THAT(fetch_text(server_.url("/nofiles.json"), std::nullopt),
              StartsWith("bad Plugin Hub list: missing field `files` at line 1 column "));
}

}  // namespace
}  // namespace vessmark::hub_test
