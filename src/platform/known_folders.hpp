#pragma once
// Where the launcher's per-user folders and its installation lie on this system.
#include <filesystem>
#include <map>
#include <string_view>

#include "core/result.hpp"

namespace vessmark {

enum class KnownFolder {
  roaming_app_data,  // the application's own roaming folder (settings, profiles, user plugins)
  local_app_data,    // the application's own local folder (client channels, logs, the web view's storage)
  local_cache,       // the application's own cache folder: what can be made again (the web view's cache)
  pictures,          // the user's Pictures folder
  resources,         // the folder of the running executable (shipped client build and plugins)
  runtime,           // the per-user folder where local IPC sockets live
};

// The text of a folder that the system cannot name.
inline constexpr std::string_view unknown_path_text = "unknown path";

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  // Any thread. The folder's absolute path, or "unknown path"; creates nothing.
  virtual Result<std::filesystem::path> folder(KnownFolder which) const = 0;
};

// Folders given up front, for tests; a folder that was not given is unknown.
class FixedKnownFolders final : public KnownFolders {
 public:
  explicit FixedKnownFolders(std::map<KnownFolder, std::filesystem::path> folders);
  Result<std::filesystem::path> folder(KnownFolder which) const override;

 private:
  std::map<KnownFolder, std::filesystem::path> folders_;
};

}  // namespace vessmark
