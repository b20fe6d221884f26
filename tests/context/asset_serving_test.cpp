#include "context/asset_serving.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <locale.h>
#include <stdlib.h>

#include <ctype.h>

#include <deque>
#include <map>
#include <string>

#include "fixtures/run_process.hpp"
#include "fixtures/temp_dir.hpp"
#include "shell/app_origin.hpp"

// A locale that newlocale loads stays in glibc's own list of loaded locales for the life of the
// process (freelocale leaves it there), which the leak checker of a sanitizer build counts as lost.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }

namespace vessmark {
namespace {

using namespace std::string_literals;

const std::string page_document = "<!doctype html>\n<html lang=\"en\"><body><div id=\"app\"></div></body></html>\n";
const std::string page_script = "const answer = 42;\nexport { answer };\n";
const std::string png_bytes = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s;
const std::string mp3_bytes = "ID3\x04\0\0\0\0\0\0\xFF\xFB\x90\x64"s;
const std::string sprite_json = R"({"frames":[],"meta":{}})";

// An asset set made the way the build makes it: each file one brotli stream.
class PageFiles {
 public:
  PageFiles& add(const std::string& key, const std::string& bytes) {
    std::string& stored = streams_.emplace_back(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t size = stored.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                      reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(stored.data())));
    stored.resize(size);
    entries_[key] = StoredAsset{as_bytes(stored), bytes.size()};
    return *this;
  }
  // An entry whose stored bytes are not a brotli stream of the recorded length.
  PageFiles& add_broken(const std::string& key, const std::string& stored_bytes, std::size_t served_size) {
    entries_[key] = StoredAsset{as_bytes(streams_.emplace_back(stored_bytes)), served_size};
    return *this;
  }
  AssetSet set() const { return AssetSet(entries_, {}); }

 private:
  static std::span<const std::uint8_t> as_bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }
  std::deque<std::string> streams_;  // stable addresses for the spans
  std::map<std::string, StoredAsset, std::less<>> entries_;
};

PageFiles launcher_pages() {
  PageFiles files;
  files.add("/index.html", page_document)
      .add("/assets/index-73HhvUNA.js", page_script)
      .add("/scenes/login-dusk.png", png_bytes)
      .add("/scenes/login-default-fire.json", sprite_json)
      .add("/music/theme.mp3", mp3_bytes)
      .add("/news/index.html", "<!DOCTYPE HTML><p>news</p>")
      .add("/\xEF\xBF\xBD.txt", "replacement")
      .add("/logo.svg", "<!DOCTYPE html><svg xmlns=\"http://www.w3.org/2000/svg\"/>")
      .add_broken("/scenes/broken.png", "not brotli at all", 12)
      .add_broken("/scenes/short.png", "", 40);
  return files;
}

// The path the shell hands over for a full request address on the application's scheme.
std::string requested(const std::string& address) { return asset_request_path(address); }

TEST(PageServing, AnswersEveryRequestByTheRules) {
  const PageFiles files = launcher_pages();
  const AssetSet assets = files.set();
  struct Case {
    std::string address;
    std::string media_type;
    std::string body;
  };
  const Case cases[] = {
      {app_url(""), "text/html", page_document},
      {app_url("index.html"), "text/html", page_document},
      {app_url("index"), "text/html", page_document},                     // the ".html" fallback
      {app_url("index.html/"), "text/html", page_document},               // one trailing "/" dropped
      {app_url("news"), "text/html", "<!DOCTYPE HTML><p>news</p>"},       // the "/index.html" fallback
      {app_url("news/"), "text/html", "<!DOCTYPE HTML><p>news</p>"},
      {app_url("scenes/login-missing.png"), "text/html", page_document},  // type follows the bytes
      {app_url("scenes/broken.png"), "text/html", page_document},         // no stream: missing
      {app_url("scenes/short.png"), "text/html", page_document},
      {app_url("music/theme.mp3?t=3"), "audio/mpeg", mp3_bytes},          // query cut off
      {app_url("music/theme.mp3#loop"), "audio/mpeg", mp3_bytes},         // fragment cut off
      {app_url("scenes/login%2Ddusk.png"), "image/png", png_bytes},       // percent-escaped hyphen
      {app_url("scenes/login%2ddusk.png"), "image/png", png_bytes},
      {app_url("assets/index-73HhvUNA.js"), "text/javascript", page_script},
      {app_url("scenes/login-default-fire.json"), "application/json", sprite_json},
      {app_url("%FF.txt"), "text/plain", "replacement"},                   // not UTF-8: U+FFFD
      {app_url("logo.svg"), "image/svg+xml", "<!DOCTYPE html><svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
      // On the scheme but off the origin: the page document, never the file the path names.
      {"vessmark://other/", "text/html", page_document},
      {"vessmark://other/music/theme.mp3", "text/html", page_document},
      {"vessmark://app.x/assets/index-73HhvUNA.js", "text/html", page_document},
      {"vessmark://app:1/scenes/login-dusk.png", "text/html", page_document},
      {"vessmark://app@other/logo.svg?x#y", "text/html", page_document},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const Asset answer = serve_page_asset(assets, requested(c.address));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.mime_type, c.media_type);
    EXPECT_EQ(answer.bytes, c.body);
  }
}

TEST(PageServing, FailsOnlyWhenThePageDocumentIsMissing) {
  PageFiles files;
  files.add("/assets/index-73HhvUNA.js", page_script).add_broken("/index.html", "broken", 100);
  const AssetSet assets = files.set();
  EXPECT_EQ(serve_page_asset(assets, "/assets/index-73HhvUNA.js").status, 200);
  for (const std::string path : {"/", "/index.html", "/scenes/login-dusk.png"}) {
    SCOPED_TRACE(path);
    const Asset answer = serve_page_asset(assets, path);
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.mime_type, "text/plain");
  }
  EXPECT_EQ(serve_page_asset(assets, "/scenes/login%2Ddusk.png").bytes, missing_page_text("scenes/login-dusk.png"));
  EXPECT_EQ(serve_page_asset(AssetSet(), "/").bytes, missing_page_text("index.html"));
}

TEST(PageServing, MediaTypeBySignatureThenByExtension) {
  struct Case {
    std::string bytes;
    std::string path;
    std::string media_type;
  };
  const Case cases[] = {
      {png_bytes, "picture.js", "image/png"},  // the bytes win over the name
      {"RIFF\x10\0\0\0WEBPVP8L"s, "worlds/icon.webp", "image/webp"},
      {"RIFF\x10\0\0\0WAVEfmt "s, "x.webp", "audio/x-wav"},
      {mp3_bytes, "music/theme.mp3", "audio/mpeg"},
      {"\xFF\xFB\x90\x64"s, "a", "audio/mpeg"},
      {"\xFF\xF3\x90\x64"s, "a", "audio/mpeg"},
      {"\xFF\xF2\x90\x64"s, "a", "audio/mpeg"},
      {"\xFF\xD8\xFF\xE0"s, "a.png", "image/jpeg"},
      {"  \n<HTML><body>", "page.json", "text/html"},
      {"<!DocType Html>", "x.css", "text/html"},
      {"<html>", "x.svg", "image/svg+xml"},  // no sniffing for SVG
      {"<htmlish>", "x.css", "text/css"},    // a tag must end after its name
      {"{}", "data.json", "application/json"},
      {"{}", "data.JSON", "text/html"},  // letter case as written
      {"{}", "data.jsonld", "application/ld+json"},
      {"x", "a.mjs", "text/javascript"},
      {"x", "a.less", "text/css"},
      {"x", "a.styl", "text/css"},
      {"x", "a.csv", "text/csv"},
      {"x", "favicon.ico", "image/vnd.microsoft.icon"},
      {"x", "a.mp4", "video/mp4"},
      {"x", "a.rtf", "application/rtf"},
      {"x", "a.txt", "text/plain"},
      {"x", "a.bin", "application/octet-stream"},
      {"x", "a.woff2", "text/html"},
      {"x", "README", "text/html"},  // no extension: the whole path is looked up
      {"x", "js", "text/javascript"},
      {"", "a.css", "text/css"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(media_type_of(c.bytes, c.path), c.media_type);
  }
}

// The signatures' letters are ASCII's whatever the locale the launcher runs in. In a Turkish one the
// locale's capital of "i" is the dotted capital, no ASCII letter, and a page that begins "<div" or
// "<iframe" was not taken for HTML there. The locale is compiled for the test from the system's
// locale sources (Debian's `locales`, which scripts/setup installs).
TEST(PageServing, HtmlIsFoundInAnyLocale) {
  testing::TempDir folder;
  const std::string compiled = (folder.path() / "tr_TR.UTF-8").string();
  ASSERT_EQ(testing::run_process({"localedef", "-i", "tr_TR", "-f", "UTF-8", compiled}), 0)
      << "localedef could not compile the Turkish locale";
  ::setenv("LOCPATH", folder.path().c_str(), 1);
  locale_t turkish = ::newlocale(LC_CTYPE_MASK, "tr_TR.UTF-8", nullptr);
  ::unsetenv("LOCPATH");
  ASSERT_NE(turkish, nullptr);
  // The locale is one that shows the fault: its capital of "i" is no ASCII letter.
  EXPECT_EQ(::toupper_l('i', turkish), 'i');
  locale_t before = ::uselocale(turkish);
  for (const char* page : {"<div>Hi</div>", "<iframe src=\"a\">", "<title>Vessmark", "<html lang=\"tr\">"}) {
    EXPECT_EQ(media_type_of(page, "x.css"), "text/html") << page;
  }
  EXPECT_EQ(media_type_of("<d\xC4\xB1v>", "x.css"), "text/css");  // a dotless i is no "i"
  ::uselocale(before);
  ::freelocale(turkish);
}

}  // namespace
}  // namespace vessmark
