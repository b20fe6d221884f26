#include "commands/desktop_open.hpp"

#include <system_error>

#include "context/builtin_config.hpp"
#include "core/os_error.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"

namespace vessmark {
namespace {

namespace fs = std::filesystem;

// These three lookups mirror the folders that their owners define: the user plugin root made at
// setup (`plugins` in the roaming folder), the game log's folder and the screenshots' folder of the
// bridge. They only compute paths; the folders may not exist yet.
Result<fs::path> user_plugins_folder(const KnownFolders& folders) {
  auto roaming = folders.folder(KnownFolder::roaming_app_data);
  if (!roaming) return roaming;
  return *roaming / "plugins";
}

Result<fs::path> logs_folder(const KnownFolders& folders) {
  auto local = folders.folder(KnownFolder::local_app_data);  // already the application's own folder
  if (!local) return local;
  return *local / "logs";
}

Result<fs::path> screenshots_folder(const KnownFolders& folders) {
  auto pictures = folders.folder(KnownFolder::pictures);
  if (!pictures) return pictures;
  return *pictures / product_name;
}

}  // namespace

Status open_external_url(Opener& opener, std::string_view text) {
  // The scheme is judged first: "mailto:x" or "data:,x" is refused as such, not with the parser's
  // complaint about an address that has no host.
  const auto scheme = url_scheme(text);
  if (scheme && *scheme != "http" && *scheme != "https") return fail("refusing to open " + std::string(text));
  auto url = Url::parse(text);
  if (!url) return fail(url.error());
  if (url->scheme() != "http" && url->scheme() != "https") return fail("refusing to open " + std::string(text));
  return opener.open_url(url->text());
}

Result<fs::path> launcher_folder(AppState& state, const KnownFolders& folders, std::string_view kind) {
  if (auto bridge = state.require_bridge(); !bridge) return fail(bridge.error());
  if (kind == "plugins") {
    if (auto roots = state.require_plugin_roots(); !roots) return fail(roots.error());
    return user_plugins_folder(folders);
  }
  if (kind == "screenshots") return screenshots_folder(folders);
  if (kind == "logs") return logs_folder(folders);
  return fail("no folder called " + std::string(kind));
}

Result<std::string> open_launcher_folder(AppState& state, const Platform& platform, std::string_view kind) {
  auto folder = launcher_folder(state, *platform.known_folders, kind);
  if (!folder) return fail(folder.error());
  std::error_code error;
  fs::create_directories(*folder, error);
  if (error) return fail(os_error_text(error));
  if (auto opened = platform.opener->open_folder(*folder); !opened) return fail(opened.error());
  return decode_utf8_lossy(folder->string());
}

}  // namespace vessmark
