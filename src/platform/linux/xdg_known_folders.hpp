#pragma once
// The known folders of a freedesktop system: the XDG base directories, the XDG user directories
// (user-dirs.dirs) and the executable's folder.
#include <memory>
#include <string>

#include "platform/environment.hpp"
#include "platform/known_folders.hpp"

namespace vessmark {

// roaming_app_data: $XDG_CONFIG_HOME/{app_id} (default ~/.config); local_app_data:
// $XDG_DATA_HOME/{app_id} (default ~/.local/share); local_cache: $XDG_CACHE_HOME/{app_id} (default
// ~/.cache); pictures: XDG_PICTURES_DIR of
// $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Pictures; resources: the executable's folder; runtime:
// $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp. Variables that are empty or hold a relative path are
// ignored, as the base-directory rules say. The environment is read at each call.
class XdgKnownFolders final : public KnownFolders {
 public:
  XdgKnownFolders(std::shared_ptr<const Environment> environment, std::string app_id);
  Result<std::filesystem::path> folder(KnownFolder which) const override;

 private:
  std::shared_ptr<const Environment> environment_;
  std::string app_id_;
};

}  // namespace vessmark
