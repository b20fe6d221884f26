#pragma once
// The gate that orders launches against a launcher install. Between the moment the old launcher
// gives single instance up and the moment the launcher it started holds it, no launch may claim it:
// such a launch would become the running instance (perhaps with the old program, started just
// before the swap and now running from the replaced folder), and the new launcher would hand over
// to it and end. So a launch holds the gate, shared, from its start until it is the running
// instance or has handed over, and an install holds it alone from before it gives single instance
// up until the new launcher is up or the old one has single instance back. A launch that comes
// meanwhile waits, then hands over to whichever launcher holds single instance.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/file_io.hpp"
#include "core/result.hpp"
#include "launcher_update/install_folder.hpp"

namespace vessmark {

// How long a launch waits at the gate at most: longer than an install holds it (the new launcher's
// wait and the way back). Past it the launch goes on as it would have without the gate.
inline constexpr std::chrono::seconds update_gate_wait_limit{60};

class UpdateGate {
 public:
  UpdateGate() = default;
  explicit UpdateGate(FileDescriptor lock) : lock_(std::move(lock)) {}
  bool held() const { return static_cast<bool>(lock_); }
  // Lets the gate go. Any thread.
  void leave() { lock_ = FileDescriptor(); }

 private:
  FileDescriptor lock_;
};

// The installed launcher that takes the place of `executable` when that runs from a folder an
// install replaced ("{parent}/.{name}.update-XXXXXX/{name}/{file}" gives "{parent}/{name}/{file}").
// Any thread.
std::optional<std::filesystem::path> installed_launcher_for(const std::filesystem::path& executable);

// A launch's side, for a launcher installed from a release (nothing otherwise): waits while an
// install holds the gate, up to `limit`, then holds it shared. When this process runs from a folder
// an install replaced, it then starts the installed launcher in its own place (exec, with the same
// arguments), so that an old program never becomes the running instance. Main thread, before the
// shell claims single instance; the gate is left once this launch is the running instance.
UpdateGate enter_update_gate(const std::filesystem::path& executable, const std::vector<std::string>& args,
                             std::chrono::milliseconds limit = update_gate_wait_limit);

// The install's side: holds the gate alone, waiting up to `limit` for launches that are claiming
// single instance now. Launches that come once it has begun to wait wait for it, so launches that
// keep coming cannot keep it out. Any thread.
Result<UpdateGate> close_update_gate(const InstallFolder& install, std::chrono::milliseconds limit);

}  // namespace vessmark
