#pragma once
// What the main frame of a window may load, as data rather than a callback, so that a backend can
// hand it to the web engine and have a refused address stopped before anything is sent: judged
// on the answer instead, the address would already have been fetched with the window's cookies,
// and a one-time link spent, by the time the window refuses it (and hands it on elsewhere).
//
// Any thread.
#include <string>
#include <string_view>
#include <vector>

namespace vessmark {

class Url;

struct NavigationRule {
  // http and https addresses load when their origin is listed, written as web_origin writes it
  // ("http://127.0.0.1:43610").
  std::vector<std::string> origins;
  // Addresses of these schemes load (lower case: "about", "blob", "data").
  std::vector<std::string> schemes;

  bool allows(std::string_view url) const;
};

// The origin of an http or https address: scheme, host and port, the port left out when it is the
// scheme's default ("http://127.0.0.1:43610", "https://site.example", "http://[::1]:8080").
std::string web_origin(const Url& url);

// The rule in the form of a web engine's content-blocker rule list (JSON): every main-frame
// (top-frame) document load of an http or https address is blocked, but for those on the listed
// origins. Frames embedded in the page are untouched; other schemes are left to the caller.
std::string main_frame_block_rules(const NavigationRule& rule);

}  // namespace vessmark
