#pragma once
// The launcher's built-in configuration: identity, the main window, the facilities' settings and
// the package information. Built once at start; read-only afterwards, so any thread may read it
// without a lock.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "context/semver.hpp"

namespace vessmark {

inline constexpr const char* product_name = "Vessmark";
inline constexpr const char* launcher_version_text = "0.3.0";
inline constexpr const char* app_identifier = "net.vessmark.launcher";
inline constexpr const char* deep_link_scheme = "kvo";

struct Rgba {
  uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  bool operator==(const Rgba&) const = default;
};

// Settings left out keep the shell's defaults.
struct WindowConfig {
  std::string label;
  std::string url;  // a page of the embedded application origin
  std::string title;
  int width = 800;
  int height = 600;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool decorations = true;
  std::optional<Rgba> background_color;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
};

struct AppContext {
  std::string product_name;
  SemVer version;
  std::string identifier;
  std::vector<WindowConfig> windows;       // exactly one: "main"
  std::vector<std::string> deep_link_schemes;
  std::map<std::string, nlohmann::ordered_json> plugins;  // facility name -> its settings
  PackageInfo package;
};

// Context thread at start. A fixed value that does not parse is a programming error: it throws.
AppContext build_app_context();

}  // namespace vessmark
