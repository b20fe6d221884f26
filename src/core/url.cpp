#include "core/url.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <unicode/uidna.h>

#include <charconv>
#include <cstring>
#include <memory>

#include "core/utf8.hpp"

namespace vessmark {
namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};

constexpr unsigned parse_flags = CURLU_NON_SUPPORT_SCHEME;

std::optional<std::string> get_part(CURLU* handle, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(handle, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::unique_ptr<char, CurlFree> owned(raw);
  return std::string(raw);
}

bool is_scheme_char(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Where the part after the authority begins: past "scheme://host:port" or "//host", else 0
// (a relative reference has no authority).
size_t authority_end(std::string_view text) {
  size_t start = 0;
  size_t colon = text.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    bool scheme = true;
    for (size_t i = 0; i < colon; ++i) scheme = scheme && is_scheme_char(text[i], i == 0);
    if (scheme) start = colon + 1;
  }
  if (text.substr(start, 2) != "//") return start;
  size_t end = text.find_first_of("/?#", start + 2);
  return end == std::string_view::npos ? text.size() : end;
}

// The WHATWG parser drops leading and trailing C0 controls and spaces and every tab and line
// break, and percent-encodes controls, spaces, quotes, angle brackets and non-ASCII bytes in the
// path, query and fragment, plus the backtick outside the query and braces in the path only
// ("?v={x}" keeps its braces). curl refuses most of those outright, so do it first. The host is
// left alone: non-ASCII names go to curl's IDN handling.
std::string prepare(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string cleaned;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  size_t keep = authority_end(cleaned);
  std::string out = cleaned.substr(0, keep);
  static constexpr char hex[] = "0123456789ABCDEF";
  enum Part { path, query, fragment } part = path;
  static constexpr const char* encoded[] = {"\"<>`{}", "\"<>", "\"<>`"};
  for (size_t i = keep; i < cleaned.size(); ++i) {
    auto byte = static_cast<unsigned char>(cleaned[i]);
    if (byte == '#') {
      part = fragment;
    } else if (byte == '?' && part == path) {
      part = query;
    }
    if (byte <= 0x20 || byte >= 0x7f || std::strchr(encoded[part], byte) != nullptr) {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0xf];
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

// The schemes whose URLs always have a host, and that curl reads the way a browser does, also with
// fewer or more than two slashes ("http:/h" is "http://h/").
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

// The port a special scheme's URL leaves out when it is written: the standard serialises none.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// A domain with letters beyond ASCII in the form the standard writes it, by Unicode's IDNA
// processing (UTS 46) as a browser applies it: mapped (upper case folded by Unicode's rules, "É"
// to "é"), non-transitional ("ß" stays itself), joiners and bidirectional text checked, and each
// label that is not ASCII then written in punycode ("xn--..."). Hyphen placement and DNS lengths
// are not judged, as a browser does not judge them.
Result<std::string> domain_to_ascii(std::string_view domain) {
  static UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                      UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                  &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  if (idna == nullptr) return fail("international domain names cannot be read");
  constexpr std::uint32_t not_judged = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                       UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                       UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  std::string ascii(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()), ascii.data(),
                               static_cast<std::int32_t>(ascii.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      ascii.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~not_judged) != 0 || length <= 0) break;
    ascii.resize(static_cast<std::size_t>(length));
    return ascii;
  }
  return fail("invalid international domain name");
}

// Brings the prepared text into the form "scheme://authority..." that curl reads correctly, or
// refuses it. curl makes a host out of the first path piece of "kvo:/play" and "kvo:///play" and
// writes "file:a/b" back as "file://a/b" (host "a", which it then refuses); a browser reads them as
// host-less addresses and "file:///a/b".
Result<std::string> with_authority(std::string prepared) {
  const std::optional<std::string> scheme = url_scheme(prepared);
  // curl would take any run of scheme characters before "://" for a scheme, "1" and "+" too; a
  // scheme begins with a letter, and without one the text is no absolute URL.
  if (!scheme) return fail(curl_url_strerror(CURLUE_BAD_SCHEME));
  if (is_special_scheme(*scheme)) return prepared;
  std::string_view rest = std::string_view(prepared).substr(scheme->size() + 1);
  if (*scheme == "file") {
    if (rest.starts_with("//")) return prepared;
    while (rest.starts_with("/")) rest.remove_prefix(1);
    return "file:///" + std::string(rest);
  }
  if (!rest.starts_with("//") || rest.find_first_of("/?#", 2) == 2 || rest.size() == 2) {
    return fail("No host part in the URL");
  }
  return prepared;
}

// The prepared text with the domain of a web address (http(s), ws(s), ftp, file) in ASCII when
// it has letters beyond ASCII, so that curl reads it as it reads any other domain (an IPv4 address
// spelt in full-width digits included). Other schemes' hosts are left as written: no launcher
// link has such letters in its host.
Result<std::string> with_ascii_domain(std::string prepared) {
  const std::optional<std::string> scheme = url_scheme(prepared);
  if (!scheme || (!is_special_scheme(*scheme) && *scheme != "file")) return prepared;
  // The authority follows the scheme and its slashes: curl takes one or three as well as two for
  // the web's schemes, while a file URL has a host only after exactly two ("file:///a" has none).
  std::size_t start = scheme->size() + 1;
  if (*scheme == "file") {
    if (prepared.compare(start, 2, "//") != 0) return prepared;
    start += 2;
  } else {
    while (start < prepared.size() && (prepared[start] == '/' || prepared[start] == '\\')) ++start;
  }
  std::size_t end = prepared.find_first_of("/?#\\", start);
  if (end == std::string::npos) end = prepared.size();
  if (const std::size_t at = prepared.rfind('@', end == 0 ? 0 : end - 1); at != std::string::npos && at >= start) {
    start = at + 1;
  }
  if (start < end && prepared[start] == '[') return prepared;  // an IPv6 address
  if (const std::size_t colon = prepared.rfind(':', end == 0 ? 0 : end - 1);
      colon != std::string::npos && colon >= start) {
    end = colon;
  }
  // Escapes are read first ("b%C3%BCcher.de" is the same domain), as curl would read them.
  const std::string domain = percent_decode(std::string_view(prepared).substr(start, end - start));
  if (is_ascii(domain)) return prepared;
  Result<std::string> ascii = domain_to_ascii(domain);
  if (!ascii) return fail(ascii.error());
  return prepared.replace(start, end - start, *ascii);
}

// curl's written form of the URL in `handle`, read back by curl: the URL is what its written form
// says, so that it parses again to itself. curl must read the text back to the same text, and the
// text may lose no part that had something in it (curl writes a file URL without its query); an
// empty query or fragment, which the text leaves out, becomes none. (curl 7.88 encodes a "%" in
// the host once more at each writing of the whole URL, so that is done once per handle.)
struct WrittenUrl {
  std::string text;
  UrlHandle parts;
};
Result<WrittenUrl> written_form(CURLU* handle) {
  std::optional<std::string> text = get_part(handle, CURLUPART_URL);
  UrlHandle again(curl_url());
  if (!text || !again || curl_url_set(again.get(), CURLUPART_URL, text->c_str(), parse_flags) != CURLUE_OK ||
      get_part(again.get(), CURLUPART_URL) != text) {
    return fail("the URL cannot be written back");
  }
  for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_HOST,
                         CURLUPART_PORT, CURLUPART_PATH, CURLUPART_QUERY, CURLUPART_FRAGMENT}) {
    const std::optional<std::string> before = get_part(handle, part);
    if (before && !before->empty() && before != get_part(again.get(), part)) {
      return fail("the URL cannot be written back");
    }
  }
  return WrittenUrl{std::move(*text), std::move(again)};
}

}  // namespace

std::optional<std::string> url_scheme(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  std::string scheme;
  for (char c : text) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ':') return scheme.empty() ? std::nullopt : std::optional(std::move(scheme));
    if (!is_scheme_char(c, scheme.empty())) return std::nullopt;
    scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return std::nullopt;
}

Result<Url> Url::parse(std::string_view input) {
  Result<std::string> prepared = with_authority(prepare(input));
  if (prepared) prepared = with_ascii_domain(std::move(*prepared));
  if (!prepared) return fail(prepared.error());
  // curl takes a C string: a NUL left before the path would end the address early and make
  // another URL of it.
  if (prepared->find('\0') != std::string::npos) return fail(curl_url_strerror(CURLUE_MALFORMED_INPUT));
  UrlHandle handle(curl_url());
  if (!handle) return fail("out of memory");
  CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, prepared->c_str(), parse_flags);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  if (get_part(handle.get(), CURLUPART_ZONEID)) return fail("IPv6 zone identifiers are not supported");

  std::string host = get_part(handle.get(), CURLUPART_HOST).value_or("");
  // A "%" left in a host is none a browser accepts (it decodes the escapes first), and curl would
  // write it differently each time.
  if (host.find('%') != std::string::npos) return fail(curl_url_strerror(CURLUE_BAD_HOSTNAME));
  bool lowered = false;
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
      lowered = true;
    }
  }
  if (lowered && curl_url_set(handle.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK) {
    return fail("bad host");
  }
  const std::string scheme = get_part(handle.get(), CURLUPART_SCHEME).value_or("");
  // The scheme's own port is written as none.
  if (const std::optional<std::string> port = get_part(handle.get(), CURLUPART_PORT);
      port && default_port(scheme) && *port == std::to_string(*default_port(scheme))) {
    if (curl_url_set(handle.get(), CURLUPART_PORT, nullptr, 0) != CURLUE_OK) return fail("bad port number");
  }
  if (host.size() > 1 && host.back() == '.') {
    // A browser reads "127.0.0.1." and "127.1." as IPv4 addresses (an empty last label does not
    // count); curl keeps them as names. Parse the name without the dot as a host of its own and
    // take the address when that is what comes out.
    UrlHandle probe(curl_url());
    std::string probe_text = "http://" + host.substr(0, host.size() - 1) + "/";
    in_addr address{};
    if (probe && curl_url_set(probe.get(), CURLUPART_URL, probe_text.c_str(), 0) == CURLUE_OK) {
      std::string numeric = get_part(probe.get(), CURLUPART_HOST).value_or("");
      if (inet_pton(AF_INET, numeric.c_str(), &address) == 1) curl_url_set(handle.get(), CURLUPART_HOST, numeric.c_str(), 0);
    }
  }
  Result<WrittenUrl> written = written_form(handle.get());
  if (!written) return fail(written.error());
  CURLU* parts = written->parts.get();

  Url url;
  url.scheme_ = get_part(parts, CURLUPART_SCHEME).value_or("");
  host = get_part(parts, CURLUPART_HOST).value_or("");
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    url.host_is_ipv6_ = true;
    host = host.substr(1, host.size() - 2);
  }
  url.host_ = std::move(host);
  if (std::optional<std::string> port = get_part(parts, CURLUPART_PORT)) {
    uint16_t value = 0;
    auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
    if (error != std::errc() || end != port->data() + port->size()) return fail("bad port number");
    url.port_ = value;
  }
  url.path_ = get_part(parts, CURLUPART_PATH).value_or("/");
  url.query_ = get_part(parts, CURLUPART_QUERY);
  url.fragment_ = get_part(parts, CURLUPART_FRAGMENT);
  url.text_ = std::move(written->text);
  return url;
}

Result<Url> Url::resolve(std::string_view reference) const {
  std::string prepared = prepare(reference);
  if (prepared.find('\0') != std::string::npos) return fail(curl_url_strerror(CURLUE_MALFORMED_INPUT));
  UrlHandle handle(curl_url());
  if (!handle) return fail("out of memory");
  if (curl_url_set(handle.get(), CURLUPART_URL, text_.c_str(), parse_flags) != CURLUE_OK) {
    return fail("the base URL cannot be read back");
  }
  // An absolute reference replaces the URL and follows parse()'s rules; curl would read a
  // host-less "kvo:/x" as the host "x".
  if (url_scheme(prepared)) return Url::parse(prepared);
  if (!prepared.empty() && prepared.front() == '#') {
    // curl drops the last path segment for a fragment-only reference; the standard keeps the
    // whole URL and swaps the fragment.
    CURLUcode rc = curl_url_set(handle.get(), CURLUPART_FRAGMENT, prepared.c_str() + 1, 0);
    if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  } else if (!prepared.empty()) {
    CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, prepared.c_str(), parse_flags);
    if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  }
  std::optional<std::string> text = get_part(handle.get(), CURLUPART_URL);
  if (!text) return fail("the URL cannot be written back");
  return Url::parse(*text);
}

std::vector<std::string> Url::path_segments() const {
  std::vector<std::string> segments;
  std::string_view rest = path_;
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  while (true) {
    size_t slash = rest.find('/');
    segments.emplace_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return segments;
}

bool is_loopback_url(const Url& url) {
  const std::string& host = url.host();
  if (host.empty()) return false;
  if (url.host_is_ipv6()) {
    in6_addr address{};
    // Only ::1 itself: an IPv4-mapped 127.x address is another address to the stack.
    return inet_pton(AF_INET6, host.c_str(), &address) == 1 &&
           std::memcmp(&address, &in6addr_loopback, sizeof address) == 0;
  }
  in_addr v4{};
  // The parser has already turned "127.1", "0x7f.1" and "2130706433" into dotted form.
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return host == "localhost";  // already lower case; "localhost." and "a.localhost" differ
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view text) {
  std::string spaced(text);
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  return decode_utf8_lossy(percent_decode(spaced));
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    pairs.emplace_back(form_decode(name), form_decode(value));
  }
  return pairs;
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  for (auto& [key, value] : parse_form_urlencoded(query)) {
    if (key == name) return std::move(value);
  }
  return std::nullopt;
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  auto append = [&out](std::string_view text) {
    for (char c : text) {
      auto byte = static_cast<unsigned char>(c);
      bool keep = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                  (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' || byte == '_';
      if (keep) {
        out += c;
      } else if (byte == ' ') {
        out += '+';
      } else {
        out += '%';
        out += hex[byte >> 4];
        out += hex[byte & 0xf];
      }
    }
  };
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += '&';
    append(pairs[i].first);
    out += '=';
    append(pairs[i].second);
  }
  return out;
}

}  // namespace vessmark
