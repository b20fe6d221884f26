#include "core/url.hpp"

#include <gtest/gtest.h>

namespace vessmark {
namespace {

struct ParseCase {
  const char* input;
  const char* scheme;
  const char* host;
  bool ipv6;
  std::optional<uint16_t> port;
  const char* path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

TEST(Url, ParsesIntoParts) {
  const ParseCase cases[] = {
      {"http://127.0.0.1:8080/x/launcher-manifest.json", "http", "127.0.0.1", false, 8080,
       "/x/launcher-manifest.json", std::nullopt, std::nullopt},
      {"HTTPS://Updates.Example.TEST/a?b=c#d", "https", "updates.example.test", false, std::nullopt, "/a", "b=c", "d"},
      // Another scheme's host is kept as written, and its path may be empty.
      {"kvo://play", "kvo", "play", false, std::nullopt, "", std::nullopt, std::nullopt},
      {"KVO://PLAY?world=12", "kvo", "PLAY", false, std::nullopt, "", "world=12", std::nullopt},
      {"kvo://open/301?world=5", "kvo", "open", false, std::nullopt, "/301", "world=5", std::nullopt},
      {"kvo://open/%33", "kvo", "open", false, std::nullopt, "/%33", std::nullopt, std::nullopt},
      {"http://[::1]:9/", "http", "::1", true, 9, "/", std::nullopt, std::nullopt},
      // A lone "?" is an empty query, which is written, and a lone "#" an empty fragment.
      {"http://h/p?", "http", "h", false, std::nullopt, "/p", "", std::nullopt},
      {"http://h/p#", "http", "h", false, std::nullopt, "/p", std::nullopt, ""},
      // IPv4 number forms come out dotted, as a browser would read them.
      {"http://127.1/", "http", "127.0.0.1", false, std::nullopt, "/", std::nullopt, std::nullopt},
      {"http://0x7f.1/", "http", "127.0.0.1", false, std::nullopt, "/", std::nullopt, std::nullopt},
      {"http://2130706433/", "http", "127.0.0.1", false, std::nullopt, "/", std::nullopt, std::nullopt},
      // Spaces are percent-encoded after the host, and the outer blanks dropped.
      {"  http://127.0.0.1:1/index.html?a=b#members,host, ,site  ", "http", "127.0.0.1", false, 1,
       "/index.html", "a=b", "members,host,%20,site"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.input);
    Result<Url> url = Url::parse(c.input);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->host_is_ipv6(), c.ipv6);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->query(), c.query);
    EXPECT_EQ(url->fragment(), c.fragment);
    // The serialized form reads back to the same URL.
    Result<Url> again = Url::parse(url->text());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text(), url->text());
  }
}

TEST(Url, RefusesWhatIsNotAnAbsoluteUrl) {
  for (const char* input : {"", "/relative/path", "a/b.js", "http://", "kvo://", "http://h:99999/",
                            "http://[::1/", "no scheme here", "http://[::1%25eth0]/",
                            // A scheme begins with a letter: these have none (found by fuzzing).
                            "1://x/", "+://h", "-x://h/p", "9kvo://play",
                            // A "%" left in a web address's host.
                            "http://%2540/"}) {
    SCOPED_TRACE(input);
    Result<Url> url = Url::parse(input);
    ASSERT_FALSE(url);
    EXPECT_FALSE(url.error().empty());
  }
}

TEST(Url, RefusesANulBeforeThePath) {
  // curl reads a C string: the address would end at the NUL and parse as another URL (found by
  // fuzzing). After the host, a NUL is percent-encoded like any control character.
  using namespace std::string_view_literals;
  for (std::string_view input : {"http://127.0.0.1\0.evil.test:43610/"sv, "kvo://play\0/x"sv, "http://a\0b/"sv}) {
    SCOPED_TRACE(std::string(input.substr(0, input.find('\0'))));
    EXPECT_FALSE(Url::parse(input));
  }
  Result<Url> base = Url::parse("http://127.0.0.1:1/x/index.json");
  ASSERT_TRUE(base);
  EXPECT_FALSE(base->resolve("//evil.test\0.127.0.0.1/"sv));
  Result<Url> encoded = Url::parse("http://h/a\0b"sv);
  ASSERT_TRUE(encoded) << encoded.error();
  EXPECT_EQ(encoded->path(), "/a%00b");
}

TEST(Url, WrittenFormParsesToTheSameUrl) {
  // Odd but accepted addresses: each written form must read back as the same URL, or resolving
  // against it (and every later request) would fail.
  const std::pair<const char*, const char*> accepted[] = {
      {"file:a/b", "file:///a/b"},
      {"FILE:A", "file:///A"},
      {"file:/a", "file:///a"},
      {"file:///a/b", "file:///a/b"},
      {"file://localhost/x", "file:///x"},
      {"http:/h/x", "http://h/x"},
      {"http:///h/x", "http://h/x"},
      {"HTTP://H:/x", "http://h/x"},
      {"http://h/a/../b", "http://h/b"},
      {"http://h?x", "http://h/?x"},
      {"http://h#x", "http://h/#x"},
      {"http://a:b@h/", "http://a:b@h/"},
      {"http://h/%zz", "http://h/%zz"},
      {"http://h/a\\b", "http://h/a/b"},
      {"http://h/\xC3\xA9 x", "http://h/%C3%A9%20x"},
      // Braces are encoded in the path only, the backtick everywhere but the query.
      {"http://h/{a}`?{b}`#{c}`", "http://h/%7Ba%7D%60?{b}`#{c}%60"},
      {"http://h/p?a#b?{c}", "http://h/p?a#b?{c}"},
      {"kvo://PLAY/301", "kvo://PLAY/301"},
      {"x-y.z+1://h", "x-y.z+1://h"},
      {"http://h/p?", "http://h/p?"},
      {"kvo://play?#", "kvo://play?#"},
      {"file:///a?b", "file:///a?b"},
      {"file:a?b#c", "file:///a?b#c"},
      {"kvo://%2540./", "kvo://%2540./"},
      {"file:///a#x", "file:///a#x"},
      // A file URL with three slashes has no host: an escape after them is part of the path
      // (found by fuzzing).
      {"file:a\n/../\x91" "1", "file:///%911"},
      {"file:///%C3%BC", "file:///%C3%BC"},
  };
  for (const auto& [input, written] : accepted) {
    SCOPED_TRACE(input);
    Result<Url> url = Url::parse(input);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->text(), written);
    Result<Url> again = Url::parse(url->text());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->text(), url->text());
    EXPECT_EQ(again->scheme(), url->scheme());
    EXPECT_EQ(again->host(), url->host());
    EXPECT_EQ(again->port(), url->port());
    EXPECT_EQ(again->path(), url->path());
    EXPECT_EQ(again->query(), url->query());
    EXPECT_EQ(again->fragment(), url->fragment());
  }
  // A file URL without slashes is a base like any other.
  Result<Url> file = Url::parse("file:a/b");
  ASSERT_TRUE(file);
  Result<Url> beside = file->resolve("c");
  ASSERT_TRUE(beside) << beside.error();
  EXPECT_EQ(beside->text(), "file:///a/c");

  // Without "//" and a host, an address of another scheme has no host: it is not read as one
  // whose host is its first path piece.
  for (const char* input : {"kvo:/play?world=1", "kvo:///play", "KVO:/PLAY", "kvo:play", "kvo://?world=1",
                            "kvo://#x", "foo:/bar", "mailto:a@b.test", "about:blank", "data:,x", "javascript:x"}) {
    SCOPED_TRACE(input);
    EXPECT_FALSE(Url::parse(input));
  }
  Result<Url> base = Url::parse("http://127.0.0.1:1/x/index.json");
  ASSERT_TRUE(base);
  EXPECT_FALSE(base->resolve("kvo:/play"));
}

TEST(Url, WebAddressesAreWrittenAsTheStandardWritesThem) {
  // The scheme's own port is left out; a domain beyond ASCII goes through Unicode's IDNA
  // processing (upper case folded by Unicode's rules, then punycode); user name and password stay.
  struct Case {
    const char* input;
    const char* written;
    const char* host;
    std::optional<uint16_t> port;
  };
  const Case cases[] = {
      {"HTTPS://EXAMPLE.com:443", "https://example.com/", "example.com", std::nullopt},
      {"http://h:80/x", "http://h/x", "h", std::nullopt},
      {"https://h:80/", "https://h:80/", "h", 80},
      {"http://h:443/", "http://h:443/", "h", 443},
      {"ws://h:80", "ws://h/", "h", std::nullopt},
      {"wss://h:443/s", "wss://h/s", "h", std::nullopt},
      {"wss://h:80", "wss://h:80/", "h", 80},
      {"ftp://h:21/", "ftp://h/", "h", std::nullopt},
      {"kvo://play:80/", "kvo://play:80/", "play", 80},
      {"http://[::1]:80/", "http://[::1]/", "::1", std::nullopt},
      {"https://b\xC3\xBC" "cher.de", "https://xn--bcher-kva.de/", "xn--bcher-kva.de", std::nullopt},
      {"https://B\xC3\x9C" "CHER.de/", "https://xn--bcher-kva.de/", "xn--bcher-kva.de", std::nullopt},
      {"Https://\xC3\x89X.com/", "https://xn--x-9fa.com/", "xn--x-9fa.com", std::nullopt},
      {"https://b%C3%BC" "cher.de/", "https://xn--bcher-kva.de/", "xn--bcher-kva.de", std::nullopt},
      // Non-transitional: the sharp s stays a letter of its own.
      {"https://fa\xC3\x9F.de/", "https://xn--fa-hia.de/", "xn--fa-hia.de", std::nullopt},
      // Full-width letters and digits, and the ideographic full stop, are mapped first.
      {"http://\xEF\xBC\xA5\xEF\xBC\xB8.com/", "http://ex.com/", "ex.com", std::nullopt},
      {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.1/", "http://127.0.0.1/", "127.0.0.1", std::nullopt},
      {"http://a.b\xE3\x80\x82" "c/", "http://a.b.c/", "a.b.c", std::nullopt},
      {"ws://user:pw@\xC3\xBC.de:80/x?y#z", "ws://user:pw@xn--tda.de/x?y#z", "xn--tda.de", std::nullopt},
      {"http://\xC3\xBC.de:8080", "http://xn--tda.de:8080/", "xn--tda.de", 8080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Result<Url> url = Url::parse(c.input);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->text(), c.written);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port);
    Result<Url> again = Url::parse(url->text());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->text(), url->text());
  }
  // Domains that the IDNA processing refuses make no URL: a joiner out of its context, U+FFFD,
  // a byte that is no UTF-8, and a label that mixes directions.
  for (const char* input : {"http://a\xE2\x80\x8D" "b.de/", "http://\xEF\xBF\xBD.de/", "http://b%FF" "cher.de/",
                            "http://\xD7\x90" "a.de/"}) {
    SCOPED_TRACE(input);
    Result<Url> url = Url::parse(input);
    ASSERT_FALSE(url) << url->text();
    EXPECT_EQ(url.error(), "invalid international domain name");
  }
}

// Each address with the answer of a reference WHATWG parser (a browser engine's `new URL()`):
// the written form, or nullptr where it refuses the address.
TEST(Url, ReadsAndWritesAsTheStandardsParser) {
  const std::pair<const char*, const char*> cases[] = {
      // An empty password is not written, nor "@" after empty user information.
      {"https://user:@h/", "https://user@h/"},
      {"https://:@h/", "https://h/"},
      {"https://:pw@h/", "https://:pw@h/"},
      {"wss://a:@h:443/s", "wss://a@h/s"},
      {"http://a@b@h/", "http://a%40b@h/"},
      {"http://us^er:p|w@h/", "http://us%5Eer:p%7Cw@h/"},
      // IPv6 addresses in their compressed form, an embedded IPv4 address as hexadecimal.
      {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[FFFF::1]/", "http://[ffff::1]/"},
      {"http://[::1.2.3.4]/", "http://[::102:304]/"},
      {"http://[::1.2.3]/", nullptr},
      {"http://[::01.2.3.4]/", nullptr},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
      // Escaped dots are dot segments.
      {"http://h/%2e%2E/x", "http://h/x"},
      {"http://h/a/%2e/b", "http://h/a/b"},
      {"http://h/a/.%2E", "http://h/"},
      {"http://h/a/%2e", "http://h/a/"},
      {"http://h/..", "http://h/"},
      // A lone "?" or "#" stays.
      {"http://h/?", "http://h/?"},
      {"http://h/#", "http://h/#"},
      {"http://h?#", "http://h/?#"},
      {"http://h/p?#", "http://h/p?#"},
      // A punycode label that does not decode is no domain.
      {"http://xn--a.com/", nullptr},
      {"http://xn--/", nullptr},
      {"http://a.xn--/", nullptr},
      {"http://XN--BCHER-KVA.DE/", "http://xn--bcher-kva.de/"},
      // A host ending in a number is an IPv4 address or nothing.
      {"http://1.2.3.4.5/", nullptr},
      {"http://0x100000000/", nullptr},
      {"http://256.0.0.1/", nullptr},
      {"http://1.256.0.0/", nullptr},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://4294967296/", nullptr},
      {"http://1.2.3.09/", nullptr},
      {"http://a.09/", nullptr},
      {"http://a.0x/", nullptr},
      {"http://0x/", "http://0.0.0.0/"},
      {"http://1.2.3.4./", "http://1.2.3.4/"},
      {"http://127.0.0.1../", "http://127.0.0.1../"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://127.0.0.%31/", "http://127.0.0.1/"},
      {"http://a.1/", nullptr},
      // Another scheme's host is opaque: kept in its case, escaped, and its path may be empty.
      {"kvo://play", "kvo://play"},
      {"kvo://play?world=5", "kvo://play?world=5"},
      {"kvo://play/?world=5", "kvo://play/?world=5"},
      {"KVO://PLAY?world=12", "kvo://PLAY?world=12"},
      {"kvo://open/301?world=5", "kvo://open/301?world=5"},
      {"kvo://play?#", "kvo://play?#"},
      {"kvo://%2540./", "kvo://%2540./"},
      {"kvo://a b/", nullptr},
      {"kvo://\xC3\xBC/", "kvo://%C3%BC/"},
      {"kvo://h:80/", "kvo://h:80/"},
      {"kvo://h:/", "kvo://h/"},
      {"kvo://[::1]/", "kvo://[::1]/"},
      {"kvo://h/a\\b", "kvo://h/a\\b"},
      {"x-y.z+1://h", "x-y.z+1://h"},
      // A backslash is a slash in a web address; each part escapes its own characters.
      {"http://h/a\\b", "http://h/a/b"},
      {"http:\\\\h\\x", "http://h/x"},
      {"http://h/{x}`^|?{y}`'#{z}`", "http://h/%7Bx%7D%60^|?{y}`%27#{z}%60"},
      {"kvo://h/?'", "kvo://h/?'"},
      {"ws://h", "ws://h/"},
      {"ftp://h:21/", "ftp://h/"},
      {"file:///a?b", "file:///a?b"},
      {"file:a?b#c", "file:///a?b#c"},
      {"file:///C|/x", "file:///C:/x"},
      {"file://LOCALHOST/x", "file:///x"},
      {"file://127.1/x", "file://127.0.0.1/x"},
      {"file://h:1/x", nullptr},
      // A drive letter stays the first segment of a file path, whatever ".." follows it.
      {"file://C|/a/../../x", "file:///C:/x"},
      {"file:///C:/a/..\\..", "file:///C:/"},
      // The port may have leading zeros; user information splits at its first ":" and its last "@".
      {"http://h:0000080/", "http://h/"},
      {"http://u@v:w@x@h/", "http://u%40v:w%40x@h/"},
  };
  for (const auto& [input, written] : cases) {
    SCOPED_TRACE(input);
    Result<Url> url = Url::parse(input);
    if (written == nullptr) {
      EXPECT_FALSE(url) << url->text();
      continue;
    }
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->text(), written);
    Result<Url> again = Url::parse(url->text());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->text(), url->text());
  }
  // Resolving follows the same reading, and a file address's references keep its drive letter.
  const char* const web = "http://127.0.0.1:1/x/index.json";
  const char* const file = "file:///C:/a/b";
  const struct {
    const char* base;
    const char* reference;
    const char* written;
  } references[] = {
      {web, "%2e%2e/z", "http://127.0.0.1:1/z"},
      {web, "?", "http://127.0.0.1:1/x/index.json?"},
      {web, "#", "http://127.0.0.1:1/x/index.json#"},
      {web, "\\\\other.test\\z", "http://other.test/z"},
      {web, "http:y", "http://127.0.0.1:1/x/y"},
      {web, "//user:@other.test/", "http://user@other.test/"},
      {file, "/x", "file:///C:/x"},
      {file, "..\\..\\..", "file:///C:/"},
      {file, "D|/y", "file:///D:/y"},
      {file, "//h/z", "file://h/z"},
      {file, "c", "file:///C:/a/c"},
  };
  for (const auto& c : references) {
    SCOPED_TRACE(c.reference);
    Result<Url> base = Url::parse(c.base);
    ASSERT_TRUE(base);
    Result<Url> resolved = base->resolve(c.reference);
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(resolved->text(), c.written);
  }
}

std::string repeated(std::string_view unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

TEST(Url, ALongHostIsReadAsItsShortForm) {
  // Hosts long enough to be converted a piece at a time: what their labels become, and why one
  // is refused, is what it is for a host of a few labels.
  const std::string kabushiki = "\xE3\x8D\xBF", fullwidth_less_than = "\xEF\xBC\x9C", alef = "\xD7\x90";
  Result<Url> one = Url::parse("http://" + kabushiki + "/");
  ASSERT_TRUE(one) << one.error();
  for (const char* last : {"de", "1a", "xn--tda", "\xC3\xBC"}) {
    SCOPED_TRACE(last);
    Result<Url> tail = Url::parse("http://" + std::string(last) + "/");
    Result<Url> url = Url::parse("http://" + repeated(kabushiki + ".", 300) + last + "/");
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->host(), repeated(one->host() + ".", 300) + tail->host());
  }
  const std::pair<std::string, std::string> refused[] = {
      {"a.b.c.d.1", "invalid IPv4 address"},
      {repeated(kabushiki + ".", 300) + "1", "invalid IPv4 address"},
      {repeated(kabushiki + ".", 300) + "0x1.", "invalid IPv4 address"},
      {repeated(kabushiki + ".", 300) + "de" + fullwidth_less_than, "invalid host"},
      {fullwidth_less_than + "." + repeated(kabushiki + ".", 300) + "1", "invalid host"},
      // IDNA's refusal comes first, though the host has a forbidden character before it.
      {fullwidth_less_than + "." + repeated(kabushiki + ".", 300) + "\xEF\xBF\xBD",
       "invalid international domain name"},
      {repeated("1a.", 300) + alef, "invalid international domain name"},
      {repeated(alef + ".", 300) + "1a", "invalid international domain name"},
  };
  for (const auto& [host, error] : refused) {
    SCOPED_TRACE(host.substr(0, 40));
    Result<Url> url = Url::parse("http://" + host + "/");
    ASSERT_FALSE(url) << url->text();
    EXPECT_EQ(url.error(), error);
  }
}

TEST(Url, SchemeOfAnyText) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"mailto:a@b.test", "mailto"},
      {"  JavaScript:alert(1)", "javascript"},
      {"\x01ja\tva\nscript:x", "javascript"},
      {"data:,x", "data"},
      {"About:blank", "about"},
      {"https://h/", "https"},
      {"x-y.z+1:", "x-y.z+1"},
      {"127.0.0.1:80/x", std::nullopt},
      {"/path:x", std::nullopt},
      {"./a:b.js", std::nullopt},
      {":x", std::nullopt},
      {"no colon", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, scheme] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(url_scheme(text), scheme);
  }
}

TEST(Url, ResolvesReferences) {
  const std::pair<const char*, const char*> cases[] = {
      {"a/b.js", "http://127.0.0.1:1/x/a/b.js"},
      {"b.js", "http://127.0.0.1:1/x/b.js"},
      {"../y/z.js", "http://127.0.0.1:1/y/z.js"},
      {"/root.js", "http://127.0.0.1:1/root.js"},
      {"?q=1", "http://127.0.0.1:1/x/launcher-manifest.json?q=1"},
      {"#frag", "http://127.0.0.1:1/x/launcher-manifest.json#frag"},
      {"//other.test/z", "http://other.test/z"},
      {"https://cdn.example.test/f/a.js", "https://cdn.example.test/f/a.js"},
      {"dir/a b.js", "http://127.0.0.1:1/x/dir/a%20b.js"},
  };
  Result<Url> base = Url::parse("http://127.0.0.1:1/x/launcher-manifest.json");
  ASSERT_TRUE(base);
  for (const auto& [reference, expected] : cases) {
    SCOPED_TRACE(reference);
    Result<Url> resolved = base->resolve(reference);
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(resolved->text(), expected);
  }
  EXPECT_FALSE(base->resolve("http://"));
}

TEST(Url, SplitsPathSegments) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"kvo://open/301/x", {"301", "x"}},
      {"kvo://open/?world=5", {""}},
      {"kvo://play", {""}},
      {"kvo://play/", {""}},
      {"http://h/a/b/", {"a", "b", ""}},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    Result<Url> url = Url::parse(input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->path_segments(), expected);
  }
}

TEST(Url, LoopbackHosts) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:1/m.json", true},
      {"http://127.8.9.10/m.json", true},
      {"https://127.255.255.255/", true},
      {"http://127.1/", true},
      {"http://127.0.0.1./", true},
      {"http://0x7f.0.0.1/", true},
      {"http://localhost/", true},
      {"http://LOCALHOST:9/", true},
      {"http://LocalHost/", true},
      {"http://[::1]/", true},
      {"http://[0:0:0:0:0:0:0:1]:5/", true},
      {"http://0.0.0.0/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://[::]/", false},
      {"http://localhost./", false},
      {"http://localhost%2e/", false},
      {"http://localhost.example/", false},
      {"http://a.localhost/", false},
      {"http://localhostx/", false},
      {"http://128.0.0.1/", false},
      {"http://192.168.1.1/", false},
      {"http://127.0.0.1.example/", false},
      {"file:///etc/hosts", false},
  };
  for (const auto& [input, loopback] : cases) {
    SCOPED_TRACE(input);
    Result<Url> url = Url::parse(input);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(is_loopback_url(*url), loopback);
  }
}

TEST(FormEncoding, QueryParam) {
  struct Case {
    const char* query;
    const char* name;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"world=5&world=6", "world", "5"},
      {"a=1&&world=7", "world", "7"},
      {"world=", "world", ""},
      {"world", "world", ""},
      {"other=1", "world", std::nullopt},
      {"", "world", std::nullopt},
      {"WORLD=1", "world", std::nullopt},
      {"world=+7", "world", " 7"},
      {"world=%2B7", "world", "+7"},
      {"wor%6Cd=1", "world", "1"},
      {"name=a+b%20c", "name", "a b c"},
      {"name=%", "name", "%"},
      {"name=%4", "name", "%4"},
      {"name=%zz", "name", "%zz"},
      {"name=a=b", "name", "a=b"},
      {"name=%C3%A9", "name", "\xC3\xA9"},
      {"name=%FF", "name", "\xEF\xBF\xBD"},
      {"name=%E2%82", "name", "\xEF\xBF\xBD"},
      {"name=%E2%82A", "name", "\xEF\xBF\xBD" "A"},
      {"name=%ED%A0%80", "name", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"ticket=abc#frag", "ticket", "abc#frag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " / " + c.name);
    EXPECT_EQ(query_param(c.query, c.name), c.value);
  }
}

TEST(FormEncoding, ParsesPairsInOrder) {
  std::vector<std::pair<std::string, std::string>> expected = {{"a", "1"}, {"b", ""}, {"a", "x y"}, {"", "v"}};
  EXPECT_EQ(parse_form_urlencoded("a=1&b&&a=x+y&=v&"), expected);
}

TEST(FormEncoding, PercentDecodeKeepsBytes) {
  EXPECT_EQ(percent_decode("a%20b%2fc%FF%%4+"), "a b/c\xFF%%4+");
}

TEST(FormEncoding, WritesPairs) {
  const std::pair<std::vector<std::pair<std::string, std::string>>, const char*> cases[] = {
      {{{"ticket", "0123abcd"}, {"shell", "classic"}, {"developer-mode", ""}, {"safe-mode", ""}},
       "ticket=0123abcd&shell=classic&developer-mode=&safe-mode="},
      {{{"q", "a b+c&d=e/f~g*h-i.j_k"}}, "q=a+b%2Bc%26d%3De%2Ff%7Eg*h-i.j_k"},
      {{{"utf8", "\xC3\xA9"}, {"nul", std::string(1, '\0')}}, "utf8=%C3%A9&nul=%00"},
      {{}, ""},
  };
  for (const auto& [pairs, expected] : cases) {
    EXPECT_EQ(form_urlencode(pairs), expected);
    // What is written reads back the same.
    EXPECT_EQ(parse_form_urlencoded(form_urlencode(pairs)).size(), pairs.size());
  }
}

}  // namespace
}  // namespace vessmark
