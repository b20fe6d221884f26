#include "core/url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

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
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_lower(c);
  return out;
}

bool is_scheme_char(char c, bool first) {
  if (first) return is_alpha(c);
  return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
}

// The percent-encode sets, each a superset of the one before it.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

bool in_set(unsigned char b, EncodeSet set) {
  if (b < 0x20 || b > 0x7e) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::query:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    case EncodeSet::special_query:
      return in_set(b, EncodeSet::query) || b == '\'';
    case EncodeSet::path:
      return in_set(b, EncodeSet::query) || b == '?' || b == '`' || b == '{' || b == '}';
    case EncodeSet::userinfo:
      return in_set(b, EncodeSet::path) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
             (b >= '[' && b <= '^') || b == '|';
  }
  return true;
}

void append_encoded(std::string& out, char c, EncodeSet set) {
  static constexpr char hex[] = "0123456789ABCDEF";
  const auto b = static_cast<unsigned char>(c);
  if (in_set(b, set)) {
    out += '%';
    out += hex[b >> 4];
    out += hex[b & 0xf];
  } else {
    out += c;
  }
}

std::string encoded(std::string_view text, EncodeSet set) {
  std::string out;
  for (char c : text) append_encoded(out, c, set);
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
      digit = static_cast<unsigned>(to_lower(c) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
  }
  return value;
}

// A host whose last label is a number is an IPv4 address or nothing ("1.2.3.4.5", "256.0.0.1" and
// "a.0x" are refused, not read as names).
bool ends_in_a_number(std::string_view host) {
  if (host.empty()) return false;
  if (host.ends_with('.')) host.remove_suffix(1);
  const std::string_view last = host.substr(host.rfind('.') + 1);  // all of it when there is no "."
  if (!last.empty() && std::ranges::all_of(last, [](char c) { return is_digit(c); })) return true;
  return ipv4_number(last).has_value();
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
      value = value * 16 + static_cast<unsigned>(is_digit(c) ? c - '0' : to_lower(static_cast<char>(c)) - 'a' + 10);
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
  Result<std::string> ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  if (ascii->empty()) return fail("invalid international domain name");
  for (char c : *ascii) {
    if (is_forbidden_domain_char(static_cast<unsigned char>(c))) return fail("invalid host");
  }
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

bool is_single_dot(std::string_view segment) { return segment == "." || ascii_lower(segment) == "%2e"; }

bool is_double_dot(std::string_view segment) {
  const std::string lowered = ascii_lower(segment);
  return lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e";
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
  std::string scheme, username, password;
  std::optional<std::string> host;  // written form; an IPv6 address with its brackets
  std::optional<std::uint16_t> port;
  std::vector<std::string> path;
  std::optional<std::string> query, fragment;

  bool special() const { return is_special_scheme(scheme); }

  void shorten_path() {
    if (scheme == "file" && path.size() == 1 && is_windows_drive_letter(path[0], true)) return;
    if (!path.empty()) path.pop_back();
  }
};

namespace {

// The standard's basic URL parser without a state override. Every URL it makes has a host: the
// caller refuses the opaque paths of "mailto:x" and "kvo:play" as it refuses "kvo:/play".
enum class State {
  scheme_start, scheme, no_scheme, special_relative_or_authority, path_or_authority, relative, relative_slash,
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
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // The authority and the host are read where they stand in the input, from here to the current
  // position, rather than copied byte by byte into the buffer.
  std::ptrdiff_t read_from = -1;
  const auto size = static_cast<std::ptrdiff_t>(input.size());
  const auto at = [&](std::ptrdiff_t i) { return i >= 0 && i < size ? static_cast<unsigned char>(input[i]) : -1; };
  const auto remaining = [&](std::ptrdiff_t i) {
    return i + 1 <= size ? std::string_view(input).substr(static_cast<std::size_t>(i + 1)) : std::string_view();
  };
  const auto no_host = [] { return fail("No host part in the URL"); };

  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::scheme_start:
        if (is_alpha(c)) {
          buffer += to_lower(static_cast<char>(c));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --p;
        }
        break;
      case State::scheme:
        if (c != -1 && is_scheme_char(static_cast<char>(c), false)) {
          buffer += to_lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = std::exchange(buffer, "");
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
        } else {
          buffer.clear();
          state = State::no_scheme;
          p = -1;
        }
        break;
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
        if (read_from < 0) read_from = p;
        const std::string_view read = input.substr(static_cast<std::size_t>(read_from),
                                                   static_cast<std::size_t>(p - read_from));
        if (c == '@') {
          if (at_sign_seen) (password_token_seen ? url.password : url.username) += "%40";
          at_sign_seen = true;
          for (char b : read) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, b, EncodeSet::userinfo);
          }
          read_from = p + 1;
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          if (at_sign_seen && read.empty()) return no_host();
          p = read_from - 1;  // the host is read again from its start
          state = State::host;
        }
        break;
      }
      case State::host: {
        const std::string_view read = input.substr(static_cast<std::size_t>(read_from),
                                                   static_cast<std::size_t>(p - read_from));
        if (c == ':' && !inside_brackets) {
          if (read.empty()) return no_host();
          Result<std::string> host = parse_host(read, !url.special());
          if (!host) return fail(host.error());
          url.host = std::move(*host);
          state = State::port;
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          --p;
          if (url.special() && read.empty()) return no_host();
          Result<std::string> host = parse_host(read, !url.special());
          if (!host) return fail(host.error());
          url.host = std::move(*host);
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
        }
        break;
      }
      case State::port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t value = 0;
            for (char d : buffer) {
              value = value * 10 + static_cast<std::uint32_t>(d - '0');
              if (value > 65535) return fail("Port number was not a decimal number between 0 and 65535");
            }
            const auto port = static_cast<std::uint16_t>(value);
            url.port = port == default_port(url.scheme) ? std::nullopt : std::optional(port);
            buffer.clear();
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
            if (!starts_with_windows_drive_letter(std::string_view(input).substr(static_cast<std::size_t>(p)))) {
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
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(std::string_view(input).substr(static_cast<std::size_t>(p))) &&
                !base->path.empty() && is_windows_drive_letter(base->path[0], true)) {
              url.path.push_back(base->path[0]);
            }
          }
          state = State::path;
          --p;
        }
        break;
      case State::file_host:
        if (c == -1 || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            state = State::path;  // the buffer is the path's first segment
          } else if (buffer.empty()) {
            url.host = "";
            state = State::path_start;
          } else {
            Result<std::string> host = parse_host(buffer, false);
            if (!host) return fail(host.error());
            url.host = *host == "localhost" ? "" : std::move(*host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer += static_cast<char>(c);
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
      case State::path:
        if (c == -1 || c == '/' || (url.special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (url.special() && c == '\\');
          if (is_double_dot(buffer)) {
            url.shorten_path();
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer)) {
            if (!slash) url.path.emplace_back();
          } else {
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          }
        } else {
          append_encoded(buffer, static_cast<char>(c), EncodeSet::path);
        }
        break;
      case State::query:
        if (c == '#' || c == -1) {
          *url.query += encoded(buffer, url.special() ? EncodeSet::special_query : EncodeSet::query);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::fragment:
        if (c != -1) append_encoded(*url.fragment, static_cast<char>(c), EncodeSet::fragment);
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
  url.scheme_ = record.scheme;
  std::size_t path_size = 0;
  for (const std::string& segment : record.path) path_size += 1 + segment.size();
  url.path_.reserve(path_size);
  for (const std::string& segment : record.path) {
    url.path_ += '/';
    url.path_ += segment;
  }
  const bool userinfo = !record.username.empty() || !record.password.empty();
  const std::string port = record.port ? std::to_string(*record.port) : std::string();
  // The written form is made in one block of its final size: the host may be most of it.
  url.text_.reserve(record.scheme.size() + 3 + (userinfo ? record.username.size() + record.password.size() + 2 : 0) +
                    record.host->size() + port.size() + 1 + path_size + (record.query ? record.query->size() + 1 : 0) +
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
  url.text_ += url.path_;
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
  url.port_ = record.port;
  url.query_ = std::move(record.query);
  url.fragment_ = std::move(record.fragment);
  url.username_ = std::move(record.username);
  url.password_ = std::move(record.password);
  url.segments_ = std::move(record.path);
  return url;
}

std::optional<std::string> url_scheme(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  std::string scheme;
  for (char c : text) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ':') return scheme.empty() ? std::nullopt : std::optional(std::move(scheme));
    if (!is_scheme_char(c, scheme.empty())) return std::nullopt;
    scheme += to_lower(c);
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
  base.path = segments_;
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
