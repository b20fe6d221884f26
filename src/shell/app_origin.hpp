#pragma once
// The application's own origin: the custom URI scheme under which the shell serves the embedded
// pages. It is the same in every run, so the pages keep their local storage.
#include <string>
#include <string_view>

namespace vessmark {

inline constexpr std::string_view app_scheme = "vessmark";
inline constexpr std::string_view app_origin = "vessmark://app";

// The address of `path` on the application origin: app_url("index.html") ==
// "vessmark://app/index.html". Any thread.
std::string app_url(std::string_view path);

// A window's configured address: absolute addresses (with a scheme) stay as they are, anything
// else is a path on the application origin. Any thread.
std::string resolve_window_url(std::string_view url);

// Whether a page address lies on the application origin. Exact prefix test: a look-alike host
// ("vessmark://app.example/", "vessmark://app@x/") or a port is not the origin. Any thread.
bool is_app_page(std::string_view url);

// The path that the asset handler receives for a request address: what follows the origin, cut
// at "?" or "#", "/" when empty. An address off the origin ("vessmark://other/x", a longer host, a
// port, user information) gives the empty path, which the handler answers with the page document:
// nothing of such an address is looked at, so no other file is served under a foreign origin.
// Any thread.
std::string asset_request_path(std::string_view url);

}  // namespace vessmark
