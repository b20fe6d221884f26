#include "shell/app_origin.hpp"

#include <optional>

namespace vessmark {

std::string app_url(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string url(app_origin);
  url += '/';
  url += path;
  return url;
}

namespace {

// RFC 3986 scheme: a letter, then letters, digits, "+", "-", "." up to the ":".
bool has_scheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(url[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = url[i];
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

std::string resolve_window_url(std::string_view url) {
  if (has_scheme(url)) return std::string(url);
  return app_url(url);
}

namespace {

// What follows the origin, when `url` lies on it.
std::optional<std::string> app_page_path(std::string_view url) {
  if (!url.starts_with(app_origin)) return std::nullopt;
  std::string_view rest = url.substr(app_origin.size());
  // Right after the host only a path, a query or a fragment may follow; anything else ("." of a
  // longer host name, "@", ":" of a port) means another origin.
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') {
    return std::nullopt;
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty()) return std::string("/");
  return std::string(rest);
}

}  // namespace

std::string asset_request_path(std::string_view url) { return app_page_path(url).value_or(""); }

bool is_app_page(std::string_view url) { return app_page_path(url).has_value(); }

}  // namespace vessmark
