/*
 * Turns the known folders into the bridge's logs and screenshots paths, computed on each call
 * without creating anything.
 */
#include "bridge/bridge_folders.hpp"

namespace vessmark {

Result<std::filesystem::path> resolve_logs_dir(const KnownFolders& folders) {
  auto local = folders.folder(KnownFolder::local_app_data);
  if (!local) return fail(local.error());
  return *local / "logs";
}

Result<std::filesystem::path> resolve_screenshots_dir(const KnownFolders& folders) {
  auto pictures = folders.folder(KnownFolder::pictures);
  if (!pictures) return fail(pictures.error());
  return *pictures / "Vessmark";
}

BridgeFolders bridge_folders(std::shared_ptr<const KnownFolders> folders) {
  // Each lambda keeps a share of the known folders and resolves its path again on every call.
  return BridgeFolders{[folders] { return resolve_logs_dir(*folders); },
                       [folders] { return resolve_screenshots_dir(*folders); }};
}

}  // namespace vessmark
