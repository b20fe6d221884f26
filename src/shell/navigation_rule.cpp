#include "shell/navigation_rule.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/url.hpp"

namespace vessmark {
namespace {

bool is_web(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// A text that the engine's URL-filter expressions read literally.
std::string literal_pattern(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".*+?^$|()[]{}\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string web_origin(const Url& url) {
  std::string origin = url.scheme() + "://";
  origin += url.host_is_ipv6() ? "[" + url.host() + "]" : url.host();
  const std::uint16_t default_port = url.scheme() == "https" ? 443 : 80;
  if (url.port() && *url.port() != default_port) origin += ":" + std::to_string(*url.port());
  return origin;
}

bool NavigationRule::allows(std::string_view url) const {
  const auto parsed = Url::parse(url);
  if (parsed && is_web(parsed->scheme())) {
    return std::ranges::find(origins, web_origin(*parsed)) != origins.end();
  }
  // "about:blank" and "data:..." need no host; an address that does not parse has no origin.
  const auto scheme = url_scheme(url);
  return scheme && !is_web(*scheme) && std::ranges::find(schemes, *scheme) != schemes.end();
}

std::string main_frame_block_rules(const NavigationRule& rule) {
  const auto trigger = [](std::string filter) {
    return nlohmann::json{{"url-filter", std::move(filter)},
                          {"resource-type", {"document"}},
                          {"load-context", {"top-frame"}}};
  };
  nlohmann::json rules = nlohmann::json::array();
  rules.push_back({{"trigger", trigger("^https?://")}, {"action", {{"type", "block"}}}});
  for (const auto& origin : rule.origins) {
    // The engine matches the serialized address, whose path begins with "/" right after the origin.
    // User information sits between the scheme and the host and is no part of the origin, so the
    // window's own rule lets "http://user@127.0.0.1:43610/" in: the engine must too, or the page
    // would be stopped with nothing loaded and nothing opened. Written, it holds none of "/?#@"
    // (the parser escapes an "@" in it), so it cannot swallow the host.
    const auto scheme_end = origin.find("://");
    if (scheme_end == std::string::npos) continue;
    const std::string filter = "^" + literal_pattern(origin.substr(0, scheme_end + 3)) + "([^/?#@]*@)?" +
                               literal_pattern(origin.substr(scheme_end + 3)) + "/";
    rules.push_back({{"trigger", trigger(filter)}, {"action", {{"type", "ignore-previous-rules"}}}});
  }
  return rules.dump();
}

}  // namespace vessmark
