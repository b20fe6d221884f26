#pragma once
// The known folders of a freedesktop system: the XDG base directories, the XDG user directories
// (user-dirs.dirs) and the executable's folder.
#include <memory>
#include <string>
#include <vector>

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

// A base-folder variable (XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME) that is set
// but that the base-directory rules ignore (empty, or a relative path), and the absolute folder the
// rules give in its place; `folder` is empty where there is none (HOME is not absolute either).
struct BaseFolderStandIn {
  std::string variable;
  std::string folder;
  bool operator==(const BaseFolderStandIn&) const = default;
};
// Those of `environment`, in the order above. Any thread.
std::vector<BaseFolderStandIn> base_folder_stand_ins(const Environment& environment);

// Sets each such variable of this process to its stand-in (unsets it where there is none), so that
// every library of the launcher and of the programs it starts (the web engine, GStreamer, Mesa)
// takes the folders the launcher takes, where they would take a relative value as it comes: a
// folder under wherever the launcher was started. Main thread, first thing, before any library
// reads the environment or any thread starts.
void settle_base_folder_variables();

}  // namespace vessmark
