#pragma once
// Bringing the launcher up: the context built on a thread of its own, the GPU start-up rule, the
// shell's facilities, the application state, the setup hook and the command dispatcher, then the
// event loop for the rest of the process.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/builtin_config.hpp"
#include "core/result.hpp"
#include "core/thread_name.hpp"  // name_this_thread, for the threads start-up makes
#include "launcher_update/successor.hpp"
#include "launcher_update/update_gate.hpp"
#include "platform/platform.hpp"
#include "shell/shell.hpp"

namespace vessmark {

inline constexpr int fatal_exit_code = 101;

// Builds the application context on a thread with an 8 MiB stack and waits for it. A thread that
// cannot be made, or a build that throws, ends the process with exit code 101. Main thread.
AppContext build_context_on_its_own_thread();

// What the process entry does first: the stack-overflow reporter, the descriptor limit raised, and
// the signals of failed writes ignored. The main thread keeps the process's own name (crash lines
// still call it 'main'). Main thread, once.
void begin_process();

// Ignores SIGPIPE and SIGXFSZ, so that a write to a closed pipe or socket, or past the file-size
// limit, fails with its error instead of ending the process. Main thread, before any thread starts.
void ignore_write_signals();

// Raises the soft limit of open descriptors to the hard one. Any thread.
void raise_descriptor_limit();

// Reports a stack overflow of any thread on standard error, from an alternate signal stack, and
// then lets the signal end the process as it would have. Main thread, once, first thing.
void install_stack_overflow_reporter();

// What a launch settles before anything else: the report to the install that started it, and for
// any other launch the update gate, which it may wait at while an install hands over. A launch
// that waits there holds no thread, window, server or bus name meanwhile.
struct LaunchStart {
  std::optional<SuccessorReport> successor_report;  // only in a launcher that an install started
  UpdateGate gate;                                   // held until this launch is the running instance
};

// Takes the successor report from the environment; then, for any other launch, enters the update
// gate of `executable` (this process's program) and waits for a launcher that just installed this
// one to end. Main thread, right after begin_process, before any thread is started.
LaunchStart begin_launch(const Result<std::filesystem::path>& executable, const std::vector<std::string>& args);

// The shell's options for the launcher: its identity and icon, and every folder it writes from the
// launcher's own known folders (a folder the system cannot name is left empty, and the shell then
// writes nothing there); the settings' GPU-blocklist switch read once, before any page exists. The
// web view's folders are chosen later, by the running instance (web_view_folders.hpp). Main thread.
ShellOptions launcher_shell_options(const AppContext& context, const KnownFolders& folders);

// Everything after the context: the GPU rule, the state, the facilities, the dispatcher and the
// loop. `as_running_instance` is called first thing on the main thread once this launch is the
// running instance (never in a launch that hands over); `before_replaced` on the main thread right
// before this launch runs another launcher in its own place, to end what it started that would
// otherwise go on unwatched there. Returns the loop's exit code. Main thread.
int run_launcher(Shell& shell, const AppContext& context, const Platform& platform, std::vector<std::string> args,
                 LaunchStart start, std::function<void()> as_running_instance = {},
                 std::function<void()> before_replaced = {});

}  // namespace vessmark
