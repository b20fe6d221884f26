#include "launcher_update/launcher_install.hpp"

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/durable_files.hpp"
#include "launcher_update/install_folder.hpp"
#include "launcher_update/interrupted_update.hpp"
#include "launcher_update/release_archive.hpp"
#include "launcher_update/release_download.hpp"
#include "launcher_update/update_gate.hpp"
#include "platform/file_system.hpp"

namespace vessmark {
namespace {

// The launcher's windows, hidden before it ends and shown again when the new one cannot start.
constexpr std::array<std::string_view, 2> window_labels{"main", "game"};
// Hiding is the main thread's work; the install does not wait for it past this.
constexpr auto main_thread_wait = std::chrono::seconds(5);
// How long the way back tries to take single instance again.
constexpr auto reclaim_wait = std::chrono::seconds(3);

class BusyClaim {
 public:
  explicit BusyClaim(std::atomic<bool>& flag) : flag_(flag), held_(!flag.exchange(true)) {}
  ~BusyClaim() {
    if (held_) flag_.store(false);
  }
  BusyClaim(const BusyClaim&) = delete;
  BusyClaim& operator=(const BusyClaim&) = delete;
  bool held() const { return held_; }

 private:
  std::atomic<bool>& flag_;
  bool held_;
};

// Removes the staging folder (download, unpacked release, or after the swap the old launcher's
// folder) unless the install handed it to the next start.
struct StagingFolder {
  std::filesystem::path path;
  bool keep = false;
  ~StagingFolder() {
    if (keep || path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// Runs `change` for every window on the main thread and waits for it, up to a bound.
void on_every_window(Shell& shell, std::function<void(std::string_view label)> change) {
  auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto finished = std::make_shared<bool>(false);
  shell.run_on_main_thread([&shell, change, done, finished] {
    for (const std::string_view label : window_labels) {
      if (shell.has_window(label)) (void)change(label);
    }
    std::lock_guard lock(done->first);
    *finished = true;
    done->second.notify_all();
  });
  std::unique_lock lock(done->first);
  done->second.wait_for(lock, main_thread_wait, [&] { return *finished; });
}

Status check_unpacked_launcher(const std::filesystem::path& folder, const std::string& executable_name) {
  std::error_code error;
  const auto executable = std::filesystem::symlink_status(folder / executable_name, error);
  if (error || executable.type() != std::filesystem::file_type::regular ||
      (executable.permissions() & std::filesystem::perms::owner_exec) == std::filesystem::perms::none) {
    return fail("binary for the current target not found in the archive");
  }
  // The new folder is a release's too, so it can replace itself in turn. The archive may hold
  // the marker already, and anything else under any name: the marker is made only as a new file,
  // never through a link the archive left there.
  const std::filesystem::path marker = folder / release_marker_name;
  if (const auto facts = file_facts(marker)) {
    if (!facts->regular_file) return fail(std::string("the release archive holds ") + release_marker_name + " as no file");
    return {};
  }
  // Others may read it, as every file of a release.
  return write_new_file_durably(marker, "", std::filesystem::perms(0644));
}

// A new folder for the release, as the folders in it: others may read it, only this user change it.
Status make_release_folder(const std::filesystem::path& folder) {
  std::error_code error;
  if (!std::filesystem::create_directory(folder, error)) {
    return fail(error ? error.message() : std::make_error_code(std::errc::file_exists).message());
  }
  std::filesystem::permissions(folder, std::filesystem::perms::group_write | std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove, error);
  if (error) return fail(error.message());
  return {};
}

// Takes single instance back. A new launcher that was ended may have held it a moment ago, and the
// session bus lets its name go only once it has seen that launcher's connection close.
Status reclaim_single_instance(Shell& shell) {
  const auto deadline = std::chrono::steady_clock::now() + reclaim_wait;
  while (true) {
    auto reclaimed = shell.reclaim_single_instance();
    if (reclaimed || std::chrono::steady_clock::now() >= deadline) return reclaimed;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

void end_process_now(int exit_code) {
  std::cout.flush();
  std::cerr.flush();
  std::_Exit(exit_code);
}

Result<std::string> install_launcher_update(AppState& state, Shell& shell, const LauncherUpdateServices& services) {
  BusyClaim claim(*services.installing);
  if (!claim.held()) return fail(launcher_update_running_text);

  auto updater = build_launcher_updater(state, services.settings);
  if (!updater) return fail(updater.error());
  if (!*updater) return fail(launcher_updates_off_text);
  auto update = check_launcher_release(**updater);
  if (!update) return fail(update.error());
  if (!*update) return fail(launcher_up_to_date_text);

  // Before anything is fetched: a launcher that cannot replace itself downloads nothing.
  auto install = find_install_folder((*updater)->executable);
  if (!install) return fail(install.error());
  if (auto usable = check_update_gate(*install, services.gate_folder); !usable) return fail(usable.error());
  auto staging_path = make_staging_folder(*install);
  if (!staging_path) return fail(staging_path.error());
  StagingFolder staging{*staging_path};

  const std::filesystem::path archive = staging.path / "release.tar.gz";
  auto sent = download_release(**updater, **update, archive, [&shell](const LauncherUpdateProgress& progress) {
    // A page that cannot be told loses a progress step, not the install.
    (void)emit_launcher_update_progress(shell, progress);
  });
  if (!sent) return fail(sent.error());
  if (auto verified = verify_release(archive, **update, (*updater)->pubkey); !verified) return fail(verified.error());

  const std::filesystem::path unpacked = staging.path / install->folder.filename();
  if (auto made = make_release_folder(unpacked); !made) return fail(made.error());
  if (auto unpacked_ok = unpack_release_archive(archive, unpacked); !unpacked_ok) return fail(unpacked_ok.error());
  if (auto found = check_unpacked_launcher(unpacked, install->executable_name); !found) return fail(found.error());
  std::error_code ignored;
  std::filesystem::remove(archive, ignored);
  // Should this launcher be cut off after the swap, the next start can tell the replaced release.
  if (auto noted = note_replaced_release(staging.path, *install); !noted) return fail(noted.error());

  // From here until the new launcher is up, or this one holds single instance again, no launch may
  // claim it; launches that come meanwhile wait at the gate and then hand over. The windows stay
  // while the install waits for the gate: it may not get it.
  auto gate = close_update_gate(*install, services.gate_wait_limit, services.gate_folder);
  if (!gate) return fail(gate.error());
  on_every_window(shell, [&shell](std::string_view label) { (void)shell.hide(label); });
  // The new launcher must find no running instance to hand its launch over to.
  if (auto released = shell.release_single_instance(); !released) {
    on_every_window(shell, [&shell](std::string_view label) { (void)shell.show(label); });
    return fail(released.error());
  }
  // The old launcher goes on as it was: the running instance, its windows shown again, and then
  // the gate opened (its destructor) for the launches that waited, which hand over to it.
  auto go_on = [&shell] {
    if (auto reclaimed = reclaim_single_instance(shell); !reclaimed) {
      std::cerr << "vessmark: the launcher runs on without single instance: " << reclaimed.error() << '\n';
    }
    on_every_window(shell, [&shell](std::string_view label) { (void)shell.show(label); });
  };
  // Its servers accept again on their sockets, which no new launcher holds (none started, or it ended).
  auto take_ports_back = [&services] {
    if (!services.take_ports_back) return;
    if (auto taken = services.take_ports_back(); !taken) {
      std::cerr << "vessmark: a local server could not accept again: " << taken.error() << '\n';
    }
  };
  // The new launcher's servers use this launcher's listening sockets: they are lent, never closed,
  // so no other program can take a port in between. They stop accepting, and their connections
  // answer what they hold and close, before the folders are exchanged: from the exchange on, this
  // launcher would serve the swapped-in release's files. So none is left open either when this
  // process ends, which would reset it.
  std::vector<int> listeners;
  if (services.lend_ports) {
    auto lent = services.lend_ports();  // a failure has them accepting again already
    if (!lent) {
      go_on();
      return fail(lent.error());
    }
    listeners = std::move(*lent);
  }
  if (auto swapped = exchange_folders(install->folder, unpacked); !swapped) {
    take_ports_back();
    go_on();
    return fail(swapped.error());
  }
  const auto arguments = arguments_for(install->folder / install->executable_name, (*updater)->args);
  if (auto started = services.start_successor(arguments, listeners); !started) {
    // Its folder back in place first: the new launcher has ended, so nothing runs from it.
    (void)exchange_folders(install->folder, unpacked);
    take_ports_back();
    go_on();
    return fail(started.error());
  }
  // The old launcher's folder now lies in the staging folder; the new launcher, whose setup has
  // succeeded, removes it.
  staging.keep = true;
  // The new launcher holds single instance and serves: launches that waited hand over to it. This
  // one, its windows gone, ends once the answers its servers were sending when they stopped
  // accepting have gone out: they come from files opened before the exchange.
  gate->leave();
  if (services.finish_answers) services.finish_answers();
  services.end_process(0);
  return std::string("null");
}

}  // namespace vessmark
