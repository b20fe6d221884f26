#include "launcher_update/update_gate.hpp"

#include <cstdlib>
#include <iostream>
#include <thread>

#include "core/sha256.hpp"
#include "launcher_update/handover.hpp"
#include "platform/file_system.hpp"
#include "platform/private_locks.hpp"
#include "platform/reporting_program.hpp"

namespace vessmark {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view gate_folder_name = "net.vessmark.launcher";

struct GateLocks {
  // The gate itself: launches hold it shared from their start until they are the running instance
  // or have handed over; an install holds it alone.
  std::unique_ptr<LockFile> gate;
  // The turnstile, which an install holds alone while it waits for the gate. A launch holds it
  // shared only for the moment it takes the gate, so an install is not kept from the gate by
  // launches that keep coming, each holding the gate a while: from the install's first step on,
  // new launches wait before the gate while those already in it finish.
  std::unique_ptr<LockFile> turnstile;
};

Result<GateLocks> open_gate_locks(const std::filesystem::path& install_folder,
                                  const std::optional<std::filesystem::path>& folder) {
  const std::filesystem::path where = folder ? *folder : update_gate_folder();
  auto opened = open_private_folder(where);
  if (!opened) return std::unexpected(opened.error());
  const auto [gate_path, turnstile_path] = update_gate_files(where, install_folder);
  auto gate = (*opened)->open_lock(gate_path.filename().string());
  if (!gate) return std::unexpected(gate.error());
  auto turnstile = (*opened)->open_lock(turnstile_path.filename().string());
  if (!turnstile) return std::unexpected(turnstile.error());
  return GateLocks{std::move(*gate), std::move(*turnstile)};
}

// Takes `lock` in `mode`, trying until `deadline`.
bool take(LockFile& lock, LockFile::Mode mode, Clock::time_point deadline) {
  while (true) {
    auto taken = lock.try_take(mode);
    if (!taken) return false;
    if (*taken) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::filesystem::path update_gate_folder(const char* runtime) {
  if (runtime != nullptr && std::filesystem::path(runtime).is_absolute()) {
    return std::filesystem::path(runtime) / gate_folder_name;
  }
  return std::filesystem::path("/tmp") / (std::string(gate_folder_name) + "-" + this_user_text());
}

std::filesystem::path update_gate_folder() { return update_gate_folder(std::getenv("XDG_RUNTIME_DIR")); }

std::pair<std::filesystem::path, std::filesystem::path> update_gate_files(const std::filesystem::path& folder,
                                                                          const std::filesystem::path& install_folder) {
  const std::string digest = sha256_hex(install_folder.native()).substr(0, 32);
  return {folder / ("update-gate-" + digest), folder / ("update-turnstile-" + digest)};
}

Result<UpdateGate> enter_update_gate(const std::filesystem::path& executable, const std::vector<std::string>& args,
                                     std::chrono::milliseconds limit, const std::optional<std::filesystem::path>& folder,
                                     std::span<const int> lent) {
  // Only a launcher that may replace itself has a gate: no install can run where this user cannot
  // change the install folder, and nothing else need wait.
  auto install = find_install_folder(installed_launcher_for(executable).value_or(executable));
  if (!install) return UpdateGate();
  const auto deadline = Clock::now() + limit;
  auto locks = open_gate_locks(install->folder, folder);
  if (!locks) return UpdateGate();
  const bool held = take(*locks->turnstile, LockFile::Mode::shared, deadline) &&
                    take(*locks->gate, LockFile::Mode::shared, deadline);
  locks->turnstile.reset();
  // An install may have swapped the folders while this launch waited: look again.
  const std::filesystem::path program = this_process_program().value_or(executable);
  if (auto replaced = installed_launcher_for(program); replaced && may_run(*replaced)) {
    // Returns only when the installed launcher cannot be started. This launch then goes on as the
    // program it was started from, which runs: a launcher from the folder an install put aside
    // serves the player better than none. The line tells why the old release runs.
    if (auto started = start_in_own_place(*replaced, args, lent); !started) {
      std::cerr << "vessmark: the installed launcher " << replaced->string() << " cannot be started ("
                << started.error() << "); going on with " << program.string() << std::endl;
    }
  }
  if (!held) return fail(update_gate_closed_text);
  return UpdateGate(std::move(locks->gate));
}

Status check_update_gate(const InstallFolder& install, const std::optional<std::filesystem::path>& folder) {
  if (auto locks = open_gate_locks(install.folder, folder); !locks) return fail("the update gate cannot be used: " + locks.error());
  return {};
}

Result<UpdateGate> close_update_gate(const InstallFolder& install, std::chrono::milliseconds limit,
                                     const std::optional<std::filesystem::path>& folder) {
  const auto deadline = Clock::now() + limit;
  auto locks = open_gate_locks(install.folder, folder);
  if (!locks) return fail("the update gate cannot be used: " + locks.error());
  if (!take(*locks->turnstile, LockFile::Mode::alone, deadline) || !take(*locks->gate, LockFile::Mode::alone, deadline)) {
    return fail("another launch of the launcher is starting; try again in a moment");
  }
  // The turnstile is let go on return: the launches that waited before it now wait at the gate.
  return UpdateGate(std::move(locks->gate));
}

}  // namespace vessmark
