#include "updater/rollback.hpp"

#include <mutex>

#include "updater/busy_claim.hpp"
#include "updater/client_manifest.hpp"
#include "updater/installed_record.hpp"

namespace vessmark {

Result<ClientProgress> roll_back_client(ClientChannel& channel) {
  // A rollback switching folders under a running install would serve a half-built revision or
  // record one that the install is about to prune.
  auto claim = BusyClaim::claim(channel);
  if (!claim) return fail(update_running_text);

  std::string restored, left;
  {
    std::lock_guard record_lock(channel.record_mutex);
    auto record = read_installed_record(channel.root);
    if (!record) return fail(nothing_to_roll_back_text);
    // The name comes from a file on disk: only a plain revision name may be joined to the root.
    if (!record->previous || !is_valid_revision_name(*record->previous)) return fail(no_previous_revision_text);
    const std::filesystem::path folder = channel.root / *record->previous;
    std::error_code missing;
    if (!std::filesystem::exists(folder / manifest_copy_name, missing)) return fail(no_previous_revision_text);

    restored = *record->previous;
    left = record->revision;
    // The record changes first: a process that ends before the switch below starts serving the
    // revision the record names, as every start does.
    if (auto written = write_installed_record(channel.root, Installed{restored, left, 0}); !written) {
      return fail(written.error());
    }
    channel.current->set(folder);
  }

  ClientProgress rolled_back = client_progress("rolled-back");
  rolled_back.channel = channel.channel;
  rolled_back.revision = restored;
  rolled_back.message = "went back to " + restored + " from " + left;
  emit_client_progress(channel, clone_client_progress(rolled_back));
  return rolled_back;
}

}  // namespace vessmark
