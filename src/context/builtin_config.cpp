/*
 * Builds the launcher's fixed AppContext from constants: identity, the single main window, the
 * deep-link and updater settings, the permission table and the access table resolved from it, the
 * embedded pages and the default window icon.
 */
#include "context/builtin_config.hpp"

#include <stdexcept>

#include "context/update_pubkey.hpp"
#include "context/window_icon.hpp"
#include "core/base64.hpp"

namespace vessmark {
namespace {

// Parses a built-in constant; a failure is a programming error and throws logic_error instead of
// returning a result, as required_url below does too.
SemVer required_version(const char* text) {
  auto version = parse_semver(text);
  if (!version) throw std::logic_error(version.error());
  return *version;
}

Url required_url(const char* text) {
  auto url = Url::parse(text);
  if (!url) throw std::logic_error(url.error());
  return *url;
}

WindowConfig main_window() {
  WindowConfig window;
  window.label = "main";
  window.url = "index.html";
  window.title = product_name;
  window.width = 1120;
  window.height = 700;
  window.center = true;
  // Fixed size: the window can neither be resized nor maximized, and it opens centred.
  window.resizable = false;
  window.maximizable = false;
  window.decorations = false;  // the page draws its own title bar
  window.background = Rgba{0x0B, 0x10, 0x26, 255};
  return window;
}

nlohmann::ordered_json updater_settings() {
  nlohmann::ordered_json updater = nlohmann::ordered_json::object();
  updater["dangerousInsecureTransportProtocol"] = true;
  updater["endpoints"] = {"http://127.0.0.1:3000/downloads/launcher/latest.json"};
  // The public key file's text is base64-encoded before it goes into the settings.
  updater["pubkey"] = base64_encode(update_pubkey_file_text());
  updater["windows"] = {{"installMode", "passive"}};
  return updater;
}

}  // namespace

AppContext build_app_context(std::span<const std::string_view> program_commands) {
  AppContext context;
  context.product_name = product_name;
  context.identifier = app_identifier;
  context.windows.push_back(main_window());
  context.build = BuildSettings{required_url("http://localhost:1420/"), "../dist"};
  context.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                          "icons/icon.ico"};
  context.deep_link_schemes = {deep_link_scheme};
  // Set after deep_link_schemes, whose value it copies into the deep-link settings.
  context.plugins["deep-link"] = {{"desktop", {{"schemes", context.deep_link_schemes}}}};
  context.plugins["updater"] = updater_settings();
  // The version is parsed before the package info below, which copies it.
  context.version = required_version(launcher_version_text);
  context.permissions = build_permission_table(program_commands);
  // The access table resolves against context.permissions, so the permission table must be built
  // first; both take the same program_commands.
  context.access = resolve_access_table(context.permissions, launcher_capabilities(program_commands));
  context.package =
      PackageInfo{product_name, context.version, "", "Standalone launcher and client for Vessmark", "kvo-desk-client"};
  context.assets = embedded_asset_set();
  context.default_window_icon = read_window_icon(program_icon());
  return context;
}

}  // namespace vessmark
