/*
 * Looks test folders up in the map given at construction. A kind missing from the map fails with
 * the unknown-path text.
 */
#include "platform/known_folders.hpp"

namespace vessmark {

FixedKnownFolders::FixedKnownFolders(std::map<KnownFolder, std::filesystem::path> folders)
    : folders_(std::move(folders)) {}

Result<std::filesystem::path> FixedKnownFolders::folder(KnownFolder which) const {
  const auto found = folders_.find(which);
  if (found == folders_.end()) return fail(std::string(unknown_path_text));
  return found->second;
}

}  // namespace vessmark
