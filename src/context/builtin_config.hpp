#pragma once
// The launcher's built-in configuration: identity, the main window, the facilities' settings and
// the package information. Built once at start; read-only afterwards, so any thread may read it
// without a lock.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/access_table.hpp"
#include "context/embedded_assets.hpp"
#include "context/permission_table.hpp"
#include "context/semver.hpp"
#include "core/url.hpp"
#include "shell/shell.hpp"  // WindowConfig: the main window is described in the shell's terms

namespace vessmark {

inline constexpr const char* product_name = "Vessmark";
inline constexpr const char* launcher_version_text = "0.3.0";
inline constexpr const char* app_identifier = "net.vessmark.launcher";
inline constexpr const char* deep_link_scheme = "kvo";

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string build_package_name;  // the name the build tool gives the program's own package
};

// Where the pages come from when the program is built. Neither is read at run time: the pages are
// embedded, and only a development build would load them from the development server instead.
struct BuildSettings {
  Url dev_url;                // the development server's page address
  std::string frontend_dist;  // the built pages, relative to the configuration's folder
};

struct AppContext {
  std::string product_name;
  SemVer version;
  std::string identifier;
  std::vector<WindowConfig> windows;       // exactly one: "main"
  BuildSettings build;
  std::vector<std::string> bundle_icons;  // the icon files the installer and the program icon are made from
  std::vector<std::string> deep_link_schemes;
  std::map<std::string, nlohmann::ordered_json> plugins;  // facility name -> its settings
  PackageInfo package;
  AssetSet assets;  // the pages of the main window
  std::optional<RgbaImage> default_window_icon;  // for windows given no icon of their own
  PermissionTable permissions;  // every manifest, the program's own over its command names
  AccessTable access;           // what each window's pages may call
};

// `program_commands` are the names the command dispatcher answers; the program's permission
// manifest and the main window's grants are made from them, so the two cannot drift apart.
// Context thread at start. A fixed value that does not parse is a programming error: it throws.
AppContext build_app_context(std::span<const std::string_view> program_commands);

}  // namespace vessmark
