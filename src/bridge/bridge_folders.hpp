#pragma once
// Where the bridge writes: game.log in the logs folder of the local application folder, and
// screenshots in `Vessmark` in the Pictures folder. Both only compute the path and create nothing;
// the `open_folder` command opens the same folders. Any thread.
#include <filesystem>

#include "bridge/bridge_state.hpp"
#include "core/result.hpp"
#include "platform/known_folders.hpp"

namespace vessmark {

Result<std::filesystem::path> resolve_logs_dir(const KnownFolders& folders);
Result<std::filesystem::path> resolve_screenshots_dir(const KnownFolders& folders);
// The two above, for create_bridge_state; the known folders are shared with the bridge.
BridgeFolders bridge_folders(std::shared_ptr<const KnownFolders> folders);

}  // namespace vessmark
