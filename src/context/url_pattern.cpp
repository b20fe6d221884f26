#include "context/url_pattern.hpp"

#include <charconv>

#include "core/ascii.hpp"
#include "core/url.hpp"

namespace vessmark {
namespace {

bool valid_scheme(std::string_view scheme) {
  if (scheme.empty()) return false;
  for (const char c : scheme) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

std::optional<std::uint16_t> port_number(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// An address taken apart; nothing when it has no "scheme://authority" form.
struct Address {
  std::string scheme;
  std::string host;
  std::optional<std::string_view> port;
  std::string_view pathname;
};

std::optional<Address> split(std::string_view url) {
  const auto marker = url.find("://");
  if (marker == std::string_view::npos || !valid_scheme(url.substr(0, marker))) return std::nullopt;
  Address address;
  address.scheme = ascii_lower(url.substr(0, marker));
  std::string_view rest = url.substr(marker + 3);
  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  // A bracketed IPv6 host keeps its colons; the port follows the closing bracket.
  const auto host_end = authority.front() == '[' ? authority.find(']') : std::string_view::size_type(0);
  if (host_end == std::string_view::npos) return std::nullopt;
  const auto colon = authority.find(':', host_end);
  // The parser folds the case of a web address's host only: another scheme's host is kept as
  // written, and so it must match as written.
  address.host = is_special_scheme(address.scheme) ? ascii_lower(authority.substr(0, colon))
                                                    : std::string(authority.substr(0, colon));
  if (colon != std::string_view::npos) address.port = authority.substr(colon + 1);
  address.pathname = rest.substr(0, rest.find_first_of("?#"));
  if (address.pathname.empty()) address.pathname = "/";
  return address;
}

}  // namespace

bool wildcard_matches(std::string_view pattern, std::string_view text) {
  // Iterative glob with one backtrack point: linear in practice, never exponential.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    // The star is looked at first: a "*" in the text is an ordinary character, and taking the
    // pattern's star for a literal match of it would drop the star's backtrack point.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Result<UrlPattern> UrlPattern::compile(std::string_view text) {
  auto refuse = [&](std::string_view why) {
    return fail("bad URL pattern " + std::string(text) + ": " + std::string(why));
  };
  if (text.find_first_of("?#") != std::string_view::npos) return refuse("search and hash are not supported");
  // The URL parser drops a control character or a space at either end of an address and encodes one
  // inside it, so a pattern holding one would name another host than the address it admits.
  for (const char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return refuse("control characters and spaces are not allowed");
  }
  const auto address = split(text);
  if (!address) return refuse("expected scheme://host/path");
  if (address->host.empty() || address->host.find_first_of("*?{}()\\") != std::string::npos) {
    return refuse("the host must be written out");
  }
  UrlPattern pattern;
  pattern.text_ = std::string(text);
  pattern.scheme_ = address->scheme;
  pattern.host_ = address->host;
  if (address->port) {
    if (*address->port == "{live}") {
      pattern.port_kind_ = PortKind::live;
    } else if (*address->port == "{beta}") {
      pattern.port_kind_ = PortKind::beta;
    } else if (const auto number = port_number(*address->port)) {
      // A written default port is no port, as the parser writes it.
      if (number != default_port(pattern.scheme_)) {
        pattern.port_kind_ = PortKind::fixed;
        pattern.port_ = *number;
      }
    } else {
      return refuse("the port must be digits, {live} or {beta}");
    }
  }
  pattern.pathname_ = address->pathname == "/" ? "*" : std::string(address->pathname);
  return pattern;
}

bool UrlPattern::matches(std::string_view url, const GameServerPorts& ports) const {
  const auto address = split(url);
  if (!address || address->scheme != scheme_ || address->host != host_) return false;
  std::optional<std::uint16_t> wanted;
  switch (port_kind_) {
    case PortKind::none:
      break;
    case PortKind::fixed:
      wanted = port_;
      break;
    case PortKind::live:
      if (!ports.live) return false;
      wanted = ports.live;
      break;
    case PortKind::beta:
      if (!ports.beta) return false;
      wanted = ports.beta;
      break;
  }
  // Ports compare as the parser writes them: the scheme's default is none.
  const auto as_written = [&](std::optional<std::uint16_t> port) {
    return port == default_port(scheme_) ? std::nullopt : port;
  };
  std::optional<std::uint16_t> given;
  if (address->port && !address->port->empty()) {
    given = port_number(*address->port);
    if (!given) return false;
  }
  if (as_written(given) != as_written(wanted)) return false;
  return wildcard_matches(pathname_, address->pathname);
}

}  // namespace vessmark
