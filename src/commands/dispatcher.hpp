#pragma once
// The single entry of every command a page calls: it recognises the 27 command names, reads each
// command's arguments, runs the body at once on the main thread or as a task on the runtime, and
// answers the call exactly once. Bodies are added by the parts that own them.
#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "commands/command_args.hpp"
#include "core/result.hpp"
#include "core/task_runtime.hpp"
#include "shell/command_access.hpp"
#include "shell/shell.hpp"

namespace vessmark {

enum class RunsOn { main_thread, task };

// What a command body works with. `shell` is the application handle.
struct CommandContext {
  AppState& state;
  Shell& shell;
  TaskRuntime& runtime;
  const CommandArgs& args;
};

// A body answers its JSON text (compact) or its error text.
using CommandBody = std::function<Result<std::string>(CommandContext& context)>;
// A task body that answers later, through the reply, from whatever thread learns the answer: it
// reads its arguments, starts its work and returns, so its worker is free again at once. The
// context is valid only during the call; the reply may be kept.
using DeferredCommandBody = std::function<void(CommandContext& context, CommandReply reply)>;

// The 27 names, exactly and case-sensitively; anything else is no command. Any thread.
bool is_command_name(std::string_view name);
// The 27 names. The program's permission manifest is made from them. Any thread.
std::span<const std::string_view> command_names();
// Where a command runs; only meaningful for a command name.
RunsOn command_runs_on(std::string_view name);

class Dispatcher {
 public:
  Dispatcher(AppState& state, Shell& shell, TaskRuntime& runtime)
      : state_(state), shell_(shell), runtime_(runtime) {}

  // Gives a command its body. Main thread, before the first call. `name` must be a command name.
  void add(std::string_view name, CommandBody body);
  // The same for a body that answers later. Main thread, before the first call.
  void add_deferred(std::string_view name, DeferredCommandBody body);

  // Answers the call: at once for main-thread commands, from a task for the others (the task owns
  // the call and reads the arguments itself). A name that is no command, or whose body is not part
  // of this build, is answered "Command {} not found". Main thread.
  void dispatch(CommandCall call, CommandReply reply);

  // The handler to give the shell.
  CommandHandler handler() {
    return [this](CommandCall call, CommandReply reply) { dispatch(std::move(call), std::move(reply)); };
  }

 private:
  AppState& state_;
  Shell& shell_;
  TaskRuntime& runtime_;
  std::array<DeferredCommandBody, 27> bodies_;
};

}  // namespace vessmark
