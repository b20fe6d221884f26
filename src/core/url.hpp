#pragma once
// Absolute URLs as the launcher uses them (update addresses, deep links, the game address), plus the
// application/x-www-form-urlencoded reader and writer. An address is read and written as the WHATWG
// URL Standard's parser reads and writes it, as the web engine does (domains through Unicode's IDNA
// processing, IPv4 number forms such as "127.1" in dotted form, IPv6 addresses compressed, the
// scheme's default port written as none, dot segments removed).
// Everything here is pure and may be called from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace vessmark {

class Url {
 public:
  // An absolute URL ("scheme://host..."); any scheme is accepted (kvo: deep links as well as http).
  // A file URL may come without its slashes ("file:a/b" is "file:///a/b", as in a browser); an
  // address of another scheme without a host ("kvo:/play", "kvo:///play", "kvo://?x", "mailto:x"),
  // which the standard reads as a bare path, is refused: no caller can act on one.
  // What is accepted reads back as itself: parse(url.text()) gives the same URL.
  static Result<Url> parse(std::string_view text);

  const std::string& scheme() const { return scheme_; }  // lower case
  // Empty when the URL has none. ASCII letters folded to lower case; the domain of an http(s),
  // ws(s), ftp or file address with letters beyond ASCII as Unicode's IDNA processing writes it
  // ("Bücher.de" is "xn--bcher-kva.de"; one it refuses makes no URL); an IPv6 address comes
  // without its brackets (host_is_ipv6() tells it was one).
  const std::string& host() const { return host_; }
  bool host_is_ipv6() const { return host_is_ipv6_; }
  // Only when written in the URL and not the scheme's default (80 for http and ws, 443 for https
  // and wss, 21 for ftp), which the written form leaves out.
  std::optional<uint16_t> port() const { return port_; }
  // Raw (still percent-encoded); "/" at least for http(s), ws(s), ftp and file, and empty for
  // another scheme's address that has none ("kvo://play").
  const std::string& path() const { return path_; }
  // Raw, without "?"; empty for a lone "?" ("http://h/?" has an empty query, "http://h/" none).
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }  // raw, without "#"
  std::string text() const { return text_; }  // the serialized URL

  // Standard reference resolution: an absolute reference replaces the URL, a relative one
  // ("a/b.js", "../x", "/root", "?q", "#f") is resolved against it.
  Result<Url> resolve(std::string_view reference) const;

  // The path split on "/", without the leading empty piece: "/a/b/" gives {"a", "b", ""}.
  std::vector<std::string> path_segments() const;

 private:
  struct Record;
  static Result<Record> read(std::string_view input, const Record* base);
  static Url from(Record record);

  std::string scheme_, username_, password_, host_, path_, text_;
  bool host_is_ipv6_ = false;
  std::optional<uint16_t> port_;
  std::optional<std::string> query_, fragment_;
};

// The URL Standard's special schemes (http, https, ws, wss, ftp and file): their hosts are folded to
// lower case and go through IDNA, and a backslash is a slash in them. Another scheme's host is kept
// as written.
bool is_special_scheme(std::string_view scheme);

// The port an address of a special scheme has when it names none (80 for http and ws, 443 for https
// and wss, 21 for ftp), which the written form leaves out; nothing for file and every other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The scheme a browser reads at the start of `text` (leading blanks and controls dropped, tabs and
// line breaks ignored, ASCII letters folded to lower case), or nothing when the text does not
// begin with one ("127.0.0.1:80/x", "/path", ""). It needs no parse, so it names the scheme of
// addresses that parse() refuses, such as "mailto:x" or "data:,x".
std::optional<std::string> url_scheme(std::string_view text);

// True when the URL's host is the local machine: the name "localhost" (any ASCII case, nothing
// more), an IPv4 address in 127.0.0.0/8, or the IPv6 address ::1. Anything else, and no host,
// is false.
bool is_loopback_url(const Url& url);

// Each "%" followed by two hexadecimal digits becomes that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view text);

// application/x-www-form-urlencoded reading: pairs split on "&" (empty pieces skipped), name and
// value split at the first "=", "+" read as a space, percent escapes decoded, and byte sequences
// that are not UTF-8 replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

// The decoded value of the first pair whose decoded name equals `name` byte for byte; nothing
// when no pair has that name (an empty value is a value).
std::optional<std::string> query_param(std::string_view query, std::string_view name);

// application/x-www-form-urlencoded writing: ASCII letters, digits and "*-._" stay, a space
// becomes "+", every other byte "%XX" with upper-case digits; pairs joined by "&".
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace vessmark
