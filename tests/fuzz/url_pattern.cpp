// The remote-origin patterns of the capabilities and the window-label wildcard. A page address that
// a pattern admits has, as the URL parser reads it, the pattern's scheme, host and port; and the
// wildcard agrees with a plain reference matcher. Input: pattern, address, wildcard, label,
// separated by "\n--\n".
#include <cstdint>
#include <string>
#include <vector>

#include "context/url_pattern.hpp"
#include "core/url.hpp"
#include "support/fuzz_support.hpp"

namespace {

using namespace vessmark;

constexpr GameServerPorts ports{43610, 43611};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// "*" any run, "?" one character, everything else itself: the textbook table.
bool reference_wildcard(std::string_view pattern, std::string_view text) {
  std::vector<std::vector<bool>> can(pattern.size() + 1, std::vector<bool>(text.size() + 1, false));
  can[pattern.size()][text.size()] = true;
  for (std::size_t p = pattern.size(); p-- > 0;) {
    for (std::size_t t = text.size() + 1; t-- > 0;) {
      if (pattern[p] == '*') {
        can[p][t] = can[p + 1][t] || (t < text.size() && can[p][t + 1]);
      } else {
        can[p][t] = t < text.size() && (pattern[p] == '?' || pattern[p] == text[t]) && can[p + 1][t + 1];
      }
    }
  }
  return can[0][0];
}

// The scheme, host and port the pattern text names, read plainly.
struct Origin {
  std::string scheme, host;
  std::optional<std::uint16_t> port;
};

// Nothing when the pattern's host is no host the URL parser reads (the built-in patterns always
// are; a fuzzed one may name a host the parser refuses, such as "http://1.2.3.4.5/*").
std::optional<Origin> origin_of(std::string_view pattern) {
  Origin origin;
  const auto marker = pattern.find("://");
  origin.scheme = lower(pattern.substr(0, marker));
  std::string_view authority = pattern.substr(marker + 3);
  authority = authority.substr(0, authority.find('/'));
  const auto host_end = authority.front() == '[' ? authority.find(']') : 0;
  const auto colon = authority.find(':', host_end);
  origin.host = authority.substr(0, colon);
  // The host as the URL parser writes it ("6" is the IPv4 address 0.0.0.6, "[::0]" is "::", a web
  // address's host in lower case, another scheme's as written).
  auto parsed = Url::parse(origin.scheme + "://" + origin.host + "/");
  if (!parsed) return std::nullopt;
  origin.host = parsed->host();
  if (colon != std::string_view::npos) {
    std::string port(authority.substr(colon + 1));
    if (port == "{live}") {
      port = std::to_string(*ports.live);
    } else if (port == "{beta}") {
      port = std::to_string(*ports.beta);
    }
    // The port as the URL parser writes it: the scheme's default port is none.
    const std::string host = parsed->host_is_ipv6() ? "[" + origin.host + "]" : origin.host;
    auto with_port = Url::parse(origin.scheme + "://" + host + ":" + port + "/");
    if (!with_port) return std::nullopt;
    origin.port = with_port->port();
  }
  return origin;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::split_parts(fuzz::as_text(data, size), 4);
  auto pattern = UrlPattern::compile(parts[0]);
  if (pattern && pattern->matches(parts[1], ports)) {
    if (auto url = Url::parse(parts[1])) {
      if (const auto origin = origin_of(parts[0])) {
        fuzz::expect(url->scheme() == origin->scheme && url->host() == origin->host && url->port() == origin->port,
                     "an admitted address has the pattern's origin", url->text());
      }
    }
  }
  fuzz::expect(wildcard_matches(parts[2], parts[3]) == reference_wildcard(parts[2], parts[3]),
               "the wildcard matches as the reference does", std::string(parts[2]) + " / " + std::string(parts[3]));
  return 0;
}
