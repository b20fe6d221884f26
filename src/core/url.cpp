#include "core/url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "core/ascii.hpp"
#include "core/idna.hpp"
#include "core/utf8.hpp"

namespace vessmark {
namespace {

// The reading below follows the WHATWG URL Standard's parser step by step, so that an address
// means here what it means to the web engine that loads it: the engine's block rules, the game
// window's rule and the grants all judge the one address the engine writes. It works on bytes; a
// byte beyond ASCII is percent-encoded as it stands, which for UTF-8 text is what the standard
// does with the character.

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_scheme_char(char c, bool first) {
  if (first) return is_alpha(c);
  return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
}

// The percent-encode sets, each a superset of the one before it.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

constexpr bool in_set_by_rule(unsigned char b, EncodeSet set) {
  if (b < 0x20 || b > 0x7e) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::query:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    case EncodeSet::special_query:
      return in_set_by_rule(b, EncodeSet::query) || b == '\'';
    case EncodeSet::path:
      return in_set_by_rule(b, EncodeSet::query) || b == '?' || b == '`' || b == '{' || b == '}';
    case EncodeSet::userinfo:
      return in_set_by_rule(b, EncodeSet::path) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
             (b >= '[' && b <= '^') || b == '|';
  }
  return true;
}

// Each set as a table of the bytes in it: every byte of a long part is looked up once or twice.
constexpr auto encode_sets = [] {
  std::array<std::array<bool, 256>, 6> sets{};
  for (std::size_t set = 0; set < sets.size(); ++set) {
    for (std::size_t b = 0; b < 256; ++b) {
      sets[set][b] = in_set_by_rule(static_cast<unsigned char>(b), static_cast<EncodeSet>(set));
    }
  }
  return sets;
}();

bool in_set(char c, EncodeSet set) { return encode_sets[static_cast<std::size_t>(set)][static_cast<unsigned char>(c)]; }

// The size of the text once percent-encoded, so that a part is written into a block of its size.
std::size_t encoded_size(std::string_view text, EncodeSet set) {
  std::size_t size = text.size();
  for (char c : text) size += in_set(c, set) ? 2 : 0;
  return size;
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::size_t kept_from = 0;  // the bytes that stay as they are go in runs
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!in_set(text[i], set)) continue;
    const auto b = static_cast<unsigned char>(text[i]);
    const char escape[] = {'%', hex[b >> 4], hex[b & 0xf]};
    out.append(text.substr(kept_from, i - kept_from)).append(escape, sizeof escape);
    kept_from = i + 1;
  }
  out.append(text.substr(kept_from));
}

std::string encoded(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(encoded_size(text, set));
  append_encoded(out, text, set);
  return out;
}

bool is_forbidden_host_char(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' ||
         c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}

bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal; large values are kept
// large (capped) so that the caller refuses them.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    unsigned digit = 0;
    if (is_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && is_hex(c)) {
      digit = static_cast<unsigned>(to_ascii_lower(c) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
  }
  return value;
}

bool is_number_label(std::string_view label) {
  if (!label.empty() && std::ranges::all_of(label, [](char c) { return is_digit(c); })) return true;
  return ipv4_number(label).has_value();
}

// A host whose last label is a number is an IPv4 address or nothing ("1.2.3.4.5", "256.0.0.1" and
// "a.0x" are refused, not read as names).
bool ends_in_a_number(std::string_view host) {
  if (host.empty()) return false;
  if (host.ends_with('.')) host.remove_suffix(1);
  return is_number_label(host.substr(host.rfind('.') + 1));  // all of it when there is no "."
}

// An address has four parts at most, so a long host is refused without a list of all of its labels.
Result<std::string> parse_ipv4(std::string_view host) {
  if (host.ends_with('.') && host.size() > 1) host.remove_suffix(1);
  std::array<std::uint64_t, 4> parts{};
  std::size_t count = 0;
  for (std::string_view rest = host;;) {
    const std::size_t dot = rest.find('.');
    if (count == parts.size()) return fail("invalid IPv4 address");
    const std::optional<std::uint64_t> number = ipv4_number(rest.substr(0, dot));
    if (!number) return fail("invalid IPv4 address");
    parts[count++] = *number;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  const std::span<const std::uint64_t> numbers(parts.data(), count);
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  }
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return fail("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 0xff) + "." + std::to_string((address >> 16) & 0xff) + "." +
         std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

// The text between the brackets, as eight pieces; the written form is lower-case hexadecimal with
// the first longest run of two or more zero pieces compressed ("::ffff:7f00:1").
Result<std::string> parse_ipv6(std::string_view input) {
  const auto bad = [] { return fail("invalid IPv6 address"); };
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) { return i < input.size() ? static_cast<int>(input[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return bad();
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return bad();
    if (at(p) == ':') {
      if (compress) return bad();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      const int c = at(p);
      value = value * 16 + static_cast<unsigned>(is_digit(c) ? c - '0' : to_ascii_lower(static_cast<char>(c)) - 'a' + 10);
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return bad();
      p -= length;
      if (piece > 6) return bad();
      int numbers_seen = 0;
      while (at(p) != -1) {
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return bad();
          }
        }
        if (!is_digit(at(p))) return bad();
        std::optional<unsigned> part;
        while (is_digit(at(p))) {
          const auto number = static_cast<unsigned>(at(p) - '0');
          if (!part) {
            part = number;
          } else if (*part == 0) {
            return bad();
          } else {
            part = *part * 10 + number;
          }
          if (*part > 255) return bad();
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad();
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return bad();
    } else if (at(p) != -1) {
      return bad();
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad();
  }

  // The first longest run of zero pieces, when it is longer than one.
  std::size_t best_start = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out;
  static constexpr char hex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    std::string digits;
    for (std::uint16_t v = address[i];; v = static_cast<std::uint16_t>(v >> 4)) {
      digits.insert(digits.begin(), hex[v & 0xf]);
      if (v < 16) break;
    }
    out += digits;
    if (i != 7) out += ':';
  }
  return out;
}

// A host as the standard reads it: an IPv6 address in brackets (written with them), the opaque
// host of a scheme that is not special (percent-encoded as it stands), or a domain, decoded and
// passed through IDNA, that is an IPv4 address when it ends in a number.
Result<std::string> parse_host(std::string_view input, bool opaque) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) return fail("invalid IPv6 address");
    Result<std::string> address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return address;
    return "[" + *address + "]";
  }
  if (opaque) {
    for (char c : input) {
      if (is_forbidden_host_char(static_cast<unsigned char>(c))) return fail("invalid host");
    }
    return encoded(input, EncodeSet::c0_control);
  }
  if (input.empty()) return fail("no host");
  // Decoded into copies only where decoding changes something: a host may be the most of a long
  // address, and a parse costs a few copies of it at most.
  std::string_view domain = input;
  std::string decoded, lossless;
  if (domain.find('%') != std::string_view::npos) domain = decoded = percent_decode(domain);
  if (!is_valid_utf8(domain)) domain = lossless = decode_utf8_lossy(domain);
  // Two refusals of the ASCII form need no more than a piece of it at a time: they are judged while
  // it is made, so that a domain refused for them is never written out whole. A forbidden
  // character, and a last label that is a number after more than four labels (no IPv4 address).
  bool first = true, last_is_number = false, before_last_is_number = false;
  std::size_t labels = 0;
  const AsciiJudge judge = [&](std::string_view piece, bool last) -> std::optional<std::string> {
    if (std::ranges::any_of(piece, [](char c) { return is_forbidden_domain_char(static_cast<unsigned char>(c)); })) {
      return "invalid host";
    }
    const std::size_t dot = piece.rfind('.');
    if (dot == std::string_view::npos) {
      before_last_is_number = !first && last_is_number;
    } else {
      const std::string_view before = piece.substr(0, dot);
      before_last_is_number = is_number_label(before.substr(before.rfind('.') + 1));
    }
    const std::string_view last_label = piece.substr(dot + 1);  // all of it when there is no "."
    last_is_number = is_number_label(last_label);
    labels += static_cast<std::size_t>(std::ranges::count(piece, '.')) + 1;
    first = false;
    // After one final "." is dropped, more than four labels are no IPv4 address.
    const bool final_dot = last_label.empty();
    if (last && (final_dot ? before_last_is_number : last_is_number) && labels - (final_dot ? 1 : 0) > 4) {
      return "invalid IPv4 address";
    }
    return std::nullopt;
  };
  Result<std::string> ascii = domain_to_ascii(domain, judge);
  if (!ascii) return ascii;
  if (ascii->empty()) return fail("invalid international domain name");
  // The judge has seen every piece of the form: it holds no forbidden character.
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

bool is_windows_drive_letter(std::string_view text, bool normalized = false) {
  return text.size() == 2 && is_alpha(text[0]) && (text[1] == ':' || (!normalized && text[1] == '|'));
}

bool starts_with_windows_drive_letter(std::string_view text) {
  return text.size() >= 2 && is_windows_drive_letter(text.substr(0, 2)) &&
         (text.size() == 2 || text[2] == '/' || text[2] == '\\' || text[2] == '?' || text[2] == '#');
}

// Whether the text is `lower` in any ASCII case.
bool equals_folded(std::string_view text, std::string_view lower) {
  return std::ranges::equal(text, lower, {}, to_ascii_lower);
}

bool is_single_dot(std::string_view segment) { return segment == "." || equals_folded(segment, "%2e"); }

bool is_double_dot(std::string_view segment) {
  return segment == ".." || equals_folded(segment, ".%2e") || equals_folded(segment, "%2e.") ||
         equals_folded(segment, "%2e%2e");
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// The URL record of the standard.
struct Url::Record {
  // The path's segments as the written form holds them, each after a "/": a long path is written
  // once into one block rather than kept as a list of strings.
  struct Path {
    std::string text;
    std::size_t segments = 0;

    bool empty() const { return segments == 0; }
    std::string_view first() const {
      const std::string_view rest = std::string_view(text).substr(std::min<std::size_t>(1, text.size()));
      return rest.substr(0, rest.find('/'));
    }
    // A segment as read, percent-encoded on the way in (a written segment stays as it is).
    void push(std::string_view segment) {
      text += '/';
      append_encoded(text, segment, EncodeSet::path);
      ++segments;
    }
    void pop() {
      text.resize(text.rfind('/'));
      --segments;
    }
    void clear() {
      text.clear();
      segments = 0;
    }
  };

  std::string scheme, username, password;
  std::optional<std::string> host;  // written form; an IPv6 address with its brackets
  std::optional<std::uint16_t> port;
  Path path;
  std::optional<std::string> query, fragment;

  bool special() const { return is_special_scheme(scheme); }

  void shorten_path() {
    if (scheme == "file" && path.segments == 1 && is_windows_drive_letter(path.first(), true)) return;
    if (!path.empty()) path.pop();
  }
};

namespace {

// A set of bytes that end a part of an address, looked up byte by byte as the part is skipped.
struct Ends {
  std::array<bool, 256> in{};
  constexpr explicit Ends(std::string_view bytes) {
    for (char b : bytes) in[static_cast<unsigned char>(b)] = true;
  }
};

// The ends of the authority, of the host (and the brackets in it) and of a path segment, in the
// address of a special scheme (where a backslash is a slash) and of another; and of the path.
constexpr Ends special_authority_ends("/?#\\"), authority_ends("/?#");
constexpr Ends special_host_ends(":/?#[]\\"), host_ends(":/?#[]");
constexpr Ends special_segment_ends("/\\?#"), segment_ends("/?#");
constexpr Ends path_ends("?#"), query_ends("#");

// The standard's basic URL parser without a state override. Every URL it makes has a host: the
// caller refuses the opaque paths of "mailto:x" and "kvo:play" as it refuses "kvo:/play".
enum class State {
  scheme_start, no_scheme, special_relative_or_authority, path_or_authority, relative, relative_slash,
  special_authority_slashes, special_authority_ignore_slashes, authority, host, port, file, file_slash, file_host,
  path_start, path, query, fragment
};

}  // namespace

Result<Url::Record> Url::read(std::string_view raw, const Record* base) {
  // Outer C0 controls and spaces are dropped, and every tab and line break.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string cleaned;
  std::string_view input = raw;
  if (raw.find_first_of("\t\n\r") != std::string_view::npos) {
    cleaned.reserve(raw.size());
    for (char c : raw) {
      if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
    }
    input = cleaned;
  }

  Record url;
  State state = State::scheme_start;
  bool inside_brackets = false, path_reserved = false;
  // Every part is read where it stands in the input, from here to the current position, and
  // written once into its own string, rather than copied byte by byte through a buffer: the host
  // and the port from `read_from`, a path segment from `segment_from`.
  std::ptrdiff_t read_from = -1, segment_from = -1;
  const auto size = static_cast<std::ptrdiff_t>(input.size());
  const auto at = [&](std::ptrdiff_t i) { return i >= 0 && i < size ? static_cast<unsigned char>(input[i]) : -1; };
  const auto remaining = [&](std::ptrdiff_t i) {
    return i + 1 <= size ? input.substr(static_cast<std::size_t>(i + 1)) : std::string_view();
  };
  const auto from_to = [&](std::ptrdiff_t from, std::ptrdiff_t to) {
    return input.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  };
  // Where the part that begins at `from` ends: at the first of `ends` (a backslash too in a special
  // scheme's address), or at the end of the input.
  const auto end_of = [&](std::ptrdiff_t from, const Ends& ends) {
    while (from < size && !ends.in[static_cast<unsigned char>(input[static_cast<std::size_t>(from)])]) ++from;
    return from;
  };
  const auto no_host = [] { return fail("No host part in the URL"); };

  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::scheme_start: {
        std::ptrdiff_t end = p;
        if (is_alpha(c)) {
          while (end < size && is_scheme_char(input[static_cast<std::size_t>(end)], false)) ++end;
        }
        if (end == p || at(end) != ':') {
          state = State::no_scheme;
          --p;
          break;
        }
        url.scheme = ascii_lower(from_to(p, end));
        p = end;
        if (url.scheme == "file") {
          state = State::file;
        } else if (url.special() && base && base->scheme == url.scheme) {
          state = State::special_relative_or_authority;
        } else if (url.special()) {
          state = State::special_authority_slashes;
        } else if (remaining(p).starts_with('/')) {
          state = State::path_or_authority;
          ++p;
        } else {
          return no_host();  // an opaque path
        }
        break;
      }
      case State::no_scheme:
        if (!base) return fail("Bad scheme");
        state = base->scheme == "file" ? State::file : State::relative;
        --p;
        break;
      case State::special_relative_or_authority:
        if (c == '/' && remaining(p).starts_with('/')) {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;
      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;
      case State::relative:
        url.scheme = base->scheme;
        if (c == '/' || (url.special() && c == '\\')) {
          state = State::relative_slash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          } else if (c != -1) {
            url.query.reset();
            url.shorten_path();
            state = State::path;
            --p;
          }
        }
        break;
      case State::relative_slash:
        if (url.special() && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::path;
          --p;
        }
        break;
      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && remaining(p).starts_with('/')) {
          ++p;
        } else {
          --p;
        }
        break;
      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;
      case State::authority: {
        // The user information is all before the authority's last "@" (an earlier "@" is part of
        // it), split at its first ":"; the host is read from after that "@".
        const std::string_view authority =
            from_to(p, end_of(p, url.special() ? special_authority_ends : authority_ends));
        const std::size_t at_sign = authority.rfind('@');
        read_from = p;
        if (at_sign != std::string_view::npos) {
          if (at_sign + 1 == authority.size()) return no_host();
          const std::string_view userinfo = authority.substr(0, at_sign);
          const std::size_t colon = userinfo.find(':');
          url.username = encoded(userinfo.substr(0, colon), EncodeSet::userinfo);
          if (colon != std::string_view::npos) url.password = encoded(userinfo.substr(colon + 1), EncodeSet::userinfo);
          read_from = p + static_cast<std::ptrdiff_t>(at_sign) + 1;
        }
        p = read_from - 1;
        state = State::host;
        break;
      }
      case State::host: {
        // Straight to the next byte that ends the host or opens or closes brackets.
        p = end_of(p, url.special() ? special_host_ends : host_ends);
        const int end = at(p);
        const std::string_view read = from_to(read_from, p);
        if (end == ':' && !inside_brackets) {
          if (read.empty()) return no_host();
          Result<std::string> host = parse_host(read, !url.special());
          if (!host) return fail(host.error());
          url.host = std::move(*host);
          read_from = p + 1;
          state = State::port;
        } else if (end == -1 || end == '/' || end == '?' || end == '#' || (url.special() && end == '\\')) {
          --p;
          if (url.special() && read.empty()) return no_host();
          Result<std::string> host = parse_host(read, !url.special());
          if (!host) return fail(host.error());
          url.host = std::move(*host);
          state = State::path_start;
        } else {
          if (end == '[') inside_brackets = true;
          if (end == ']') inside_brackets = false;
        }
        break;
      }
      case State::port:
        if (is_digit(c)) break;
        if (c == -1 || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          const std::string_view digits = from_to(read_from, p);
          if (!digits.empty()) {
            std::uint32_t value = 0;
            for (char d : digits) {
              value = value * 10 + static_cast<std::uint32_t>(d - '0');
              if (value > 65535) return fail("Port number was not a decimal number between 0 and 65535");
            }
            const auto port = static_cast<std::uint16_t>(value);
            url.port = port == default_port(url.scheme) ? std::nullopt : std::optional(port);
          }
          state = State::path_start;
          --p;
        } else {
          return fail("Port number was not a decimal number between 0 and 65535");
        }
        break;
      case State::file:
        url.scheme = "file";
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          } else if (c != -1) {
            url.query.reset();
            if (!starts_with_windows_drive_letter(input.substr(static_cast<std::size_t>(p)))) {
              url.shorten_path();
            } else {
              url.path.clear();
            }
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;
      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
          read_from = p + 1;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(input.substr(static_cast<std::size_t>(p))) && !base->path.empty() &&
                is_windows_drive_letter(base->path.first(), true)) {
              url.path.push(base->path.first());
            }
          }
          state = State::path;
          --p;
        }
        break;
      case State::file_host:
        if (c == -1 || c == '/' || c == '\\' || c == '?' || c == '#') {
          const std::string_view read = from_to(read_from, p);
          --p;
          if (is_windows_drive_letter(read)) {
            segment_from = read_from;  // what was read is the path's first segment
            state = State::path;
          } else if (read.empty()) {
            url.host = "";
            state = State::path_start;
          } else {
            Result<std::string> host = parse_host(read, false);
            if (!host) return fail(host.error());
            url.host = *host == "localhost" ? "" : std::move(*host);
            state = State::path_start;
          }
        }
        break;
      case State::path_start:
        if (url.special()) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = "";
          state = State::query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::fragment;
        } else if (c != -1) {
          state = State::path;
          if (c != '/') --p;
        }
        break;
      case State::path: {
        if (segment_from < 0) segment_from = p;
        if (!path_reserved) {
          // The written path is at most the rest of the path percent-encoded, with a "/" before
          // its first segment.
          path_reserved = true;
          url.path.text.reserve(url.path.text.size() + 1 +
                                encoded_size(from_to(segment_from, end_of(segment_from, path_ends)), EncodeSet::path));
        }
        p = end_of(p, url.special() ? special_segment_ends : segment_ends);
        const int end = at(p);
        const std::string_view segment = from_to(segment_from, p);
        segment_from = -1;
        const bool slash = end == '/' || (url.special() && end == '\\');
        if (is_double_dot(segment)) {
          url.shorten_path();
          if (!slash) url.path.push({});
        } else if (is_single_dot(segment)) {
          if (!slash) url.path.push({});
        } else {
          const bool drive = url.scheme == "file" && url.path.empty() && is_windows_drive_letter(segment);
          url.path.push(segment);
          if (drive) url.path.text.back() = ':';
        }
        if (end == '?') {
          url.query = "";
          state = State::query;
        } else if (end == '#') {
          url.fragment = "";
          state = State::fragment;
        }
        break;
      }
      case State::query: {
        // The query is all up to the "#", encoded at once; then the fragment follows, if any.
        const std::ptrdiff_t end = end_of(p, query_ends);
        *url.query = encoded(from_to(p, end), url.special() ? EncodeSet::special_query : EncodeSet::query);
        p = end;
        if (p < size) {
          url.fragment = "";
          state = State::fragment;
        }
        break;
      }
      case State::fragment:
        *url.fragment = encoded(from_to(p, size), EncodeSet::fragment);
        p = size;
        break;
    }
    if (p >= size) break;
  }
  // Every URL the launcher takes has a host; "kvo:/play" would be a path without one, and so is
  // "kvo://?x" (an empty host), which names nothing a link could act on.
  if (!url.host || (url.host->empty() && url.scheme != "file")) return no_host();
  return url;
}

Url Url::from(Record record) {
  Url url;
  const std::string& path = record.path.text;
  const bool userinfo = !record.username.empty() || !record.password.empty();
  const std::string port = record.port ? std::to_string(*record.port) : std::string();
  // The written form is made in one block of its final size: any one part may be most of it.
  url.text_.reserve(record.scheme.size() + 3 + (userinfo ? record.username.size() + record.password.size() + 2 : 0) +
                    record.host->size() + port.size() + 1 + path.size() +
                    (record.query ? record.query->size() + 1 : 0) +
                    (record.fragment ? record.fragment->size() + 1 : 0));
  url.text_ += record.scheme;
  url.text_ += "://";
  if (userinfo) {
    url.text_ += record.username;
    if (!record.password.empty()) {
      url.text_ += ':';
      url.text_ += record.password;
    }
    url.text_ += '@';
  }
  url.text_ += *record.host;
  if (record.port) {
    url.text_ += ':';
    url.text_ += port;
  }
  url.text_ += path;
  if (record.query) {
    url.text_ += '?';
    url.text_ += *record.query;
  }
  if (record.fragment) {
    url.text_ += '#';
    url.text_ += *record.fragment;
  }
  std::string& host = *record.host;
  if (host.starts_with('[')) {
    url.host_is_ipv6_ = true;
    url.host_ = host.substr(1, host.size() - 2);
  } else {
    url.host_ = std::move(host);
  }
  url.scheme_ = std::move(record.scheme);
  url.path_ = std::move(record.path.text);
  url.port_ = record.port;
  url.query_ = std::move(record.query);
  url.fragment_ = std::move(record.fragment);
  url.username_ = std::move(record.username);
  url.password_ = std::move(record.password);
  return url;
}

std::optional<std::string> url_scheme(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  std::string scheme;
  for (char c : text) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ':') return scheme.empty() ? std::nullopt : std::optional(std::move(scheme));
    if (!is_scheme_char(c, scheme.empty())) return std::nullopt;
    scheme += to_ascii_lower(c);
  }
  return std::nullopt;
}

Result<Url> Url::parse(std::string_view input) {
  Result<Record> record = read(input, nullptr);
  if (!record) return fail(record.error());
  return from(std::move(*record));
}

Result<Url> Url::resolve(std::string_view reference) const {
  Record base;
  base.scheme = scheme_;
  base.username = username_;
  base.password = password_;
  base.host = host_is_ipv6_ ? "[" + host_ + "]" : host_;
  base.port = port_;
  base.path.text = path_;
  base.path.segments = static_cast<std::size_t>(std::ranges::count(path_, '/'));
  base.query = query_;
  Result<Record> record = read(reference, &base);
  if (!record) return fail(record.error());
  return from(std::move(*record));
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
