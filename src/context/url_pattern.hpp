#pragma once
// The remote-origin patterns of the capabilities: the part of URL patterns (constructor-string
// form) that they use. "http://127.0.0.1:43610/*" accepts every address with that scheme, host and
// port, whatever its path, query and fragment. The port may instead name a local game server,
// "{live}" or "{beta}", which stands for the port that server really listens on: the servers fall
// back to a port the system picks when theirs is taken, and their pages must keep their grants.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vessmark {

// The ports the local game servers listen on; a server that does not run has none, and a pattern
// that names it accepts no address.
struct GameServerPorts {
  std::optional<std::uint16_t> live;
  std::optional<std::uint16_t> beta;
};

class UrlPattern {
 public:
  // Fails on anything outside the supported form: a scheme, "://", a host, an optional port (digits,
  // "{live}" or "{beta}") and a pathname whose "*" matches any run of characters. A missing, empty
  // or "/" pathname becomes "*"; search and hash always match. Any thread.
  static Result<UrlPattern> compile(std::string_view text);

  // Whether `url` (a page's full address) fits. Scheme and host compare without regard to case;
  // ports compare as the URL parser writes them, so the scheme's default port written out is the
  // same as none ("http://h:80/" is "http://h/"). An address with user information, or with
  // another port than the pattern's, does not fit. Any thread.
  bool matches(std::string_view url, const GameServerPorts& ports) const;

  const std::string& text() const { return text_; }

 private:
  enum class PortKind { none, fixed, live, beta };
  std::string text_;
  std::string scheme_;
  std::string host_;
  PortKind port_kind_ = PortKind::none;
  std::uint16_t port_ = 0;
  std::string pathname_;
};

// Wildcard match of a whole label, case-sensitive: "*" any run, "?" one character. Any thread.
bool wildcard_matches(std::string_view pattern, std::string_view text);

}  // namespace vessmark
