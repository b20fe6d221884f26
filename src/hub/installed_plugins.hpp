#pragma once
// The two plugin folders, the check of one plugin folder, the scan of both into the list of
// installed plugins, and the lookup of one valid plugin's folder. Nothing is cached: every call
// reads the disk afresh, so a folder the user adds or deletes shows at the next call.
//
// Any thread; no lock is held while the disk is read.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "hub/plugin_manifest.hpp"

namespace vessmark {

struct AppState;

struct PluginRoots {
  std::filesystem::path shipped;  // `plugins` in the resource folder
  std::filesystem::path user;     // `plugins` in the roaming application folder
};

struct InstalledPlugin {
  PluginManifest manifest;
  std::string source;  // "bundled", "user" or "hub"
  bool enabled = false;
  std::optional<std::string> problem;
  bool operator==(const InstalledPlugin&) const = default;
};

// What every Plugin Hub operation starts with.
struct PluginContext {
  std::string hub_url;
  std::vector<std::string> enabled;
  std::shared_ptr<PluginRoots> roots;
};

// Creates the user folder with its parents, flushed into the folders above them (a failure is
// ignored), and clears what killed installs left there (clear_interrupted_plugin_installs); never
// fails.
std::shared_ptr<PluginRoots> create_plugin_roots(std::filesystem::path shipped, std::filesystem::path user);

// Nothing when the folder holds no readable manifest; otherwise the plugin with its first problem
// (or none), `enabled` false. `source` "user" becomes "hub" when the folder holds a `.hub` file.
std::optional<InstalledPlugin> validate_plugin_folder(const std::filesystem::path& folder, std::string_view source);

// Shipped root, then user root (a user plugin replaces a shipped one of the same id), sorted by
// lower-cased name. Never fails.
std::vector<InstalledPlugin> scan_installed_plugins(const PluginRoots& roots, const std::vector<std::string>& enabled);

// The user root's folder of that id when it holds a valid plugin of exactly that id, else the
// shipped root's; nothing otherwise. The id is checked before it is joined to a root.
std::optional<std::filesystem::path> find_plugin_folder(const PluginRoots& roots, std::string_view id);

// "plugins are not ready" until setup has stored the roots.
Result<PluginContext> get_plugin_context(const AppState& state);

// Writes every byte to the file as a new one (whatever was there, a link itself, is removed first)
// and closes it, without a flush (the install flushes the whole staging folder at once); on failure
// nothing of it is left, and the error is "{path}: {system's text}".
Status write_file_at(const std::filesystem::path& path, std::string_view bytes);

// The problem texts of the folder check.
inline constexpr const char* plugin_id_problem_text = "its id may only use a-z, 0-9 and -";
std::string plugin_folder_name_problem(std::string_view id);
std::string plugin_script_missing_problem(std::string_view main);
std::string plugin_unknown_permission_problem(std::string_view permission);

}  // namespace vessmark
