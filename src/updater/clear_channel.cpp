#include "updater/clear_channel.hpp"

#include <vector>

#include "core/os_error.hpp"
#include "updater/busy_claim.hpp"

namespace vessmark {

Status clear_client_channel(ClientChannel& channel) {
  namespace fs = std::filesystem;
  auto claim = BusyClaim::claim(channel);
  if (!claim) return fail(update_running_text);

  channel.current->set(channel.dist);
  channel.removal.wait();  // its folder is listed below

  std::error_code error;
  fs::directory_iterator listing(channel.root, error);
  if (error) return fail(os_error_text(error));
  std::vector<fs::path> entries;
  for (; listing != fs::directory_iterator(); listing.increment(error)) {
    if (error) break;
    entries.push_back(listing->path());
  }
  for (const fs::path& entry : entries) {
    std::error_code kind_error;
    const bool folder = fs::is_directory(entry, kind_error);
    // A link to a folder is removed as the link: nothing outside the root is touched.
    const bool link = fs::is_symlink(fs::symlink_status(entry, kind_error));
    if (folder && !link) {
      fs::remove_all(entry, error);
    } else {
      fs::remove(entry, error);
    }
    if (error) return fail(entry.string() + ": " + os_error_text(error));
  }
  return {};
}

}  // namespace vessmark
