/*
 * Maps the fixed table of 27 command names to their bodies and to the thread each runs on, and
 * runs each call. Bodies are stored by table index through add or add_deferred, and a plain body
 * is wrapped as a deferred one that answers at once. dispatch finds the index and rejects unknown
 * names or names without a body. It then builds the arguments and context inside a closure, which
 * runs at once for main-thread commands and is spawned on the runtime otherwise.
 */
#include "commands/dispatcher.hpp"

namespace vessmark {
namespace {

// Pairs a name with where its body runs; an entry's position in the table is also its body's slot
// in bodies_.
struct CommandEntry {
  std::string_view name;
  RunsOn runs_on;
};

// Sorted by length so a lookup compares only names of the called name's length.
constexpr std::array<CommandEntry, 27> commands{{
    {"open_url", RunsOn::main_thread},
    {"get_config", RunsOn::main_thread},
    {"fetch_news", RunsOn::task},
    {"set_config", RunsOn::main_thread},
    {"hub_remove", RunsOn::main_thread},
    {"open_folder", RunsOn::main_thread},
    {"launch_game", RunsOn::task},
    {"client_info", RunsOn::main_thread},
    {"hub_install", RunsOn::task},
    {"fetch_worlds", RunsOn::task},
    {"fetch_status", RunsOn::task},
    {"clear_client", RunsOn::main_thread},
    {"list_plugins", RunsOn::main_thread},
    {"save_profile", RunsOn::main_thread},
    {"hub_list", RunsOn::task},
    {"ping_world", RunsOn::task},
    {"game_running", RunsOn::main_thread},
    {"load_profiles", RunsOn::main_thread},
    {"update_client", RunsOn::task},
    {"server_status", RunsOn::main_thread},
    {"delete_profile", RunsOn::main_thread},
    {"verify_account", RunsOn::task},
    {"take_deep_link", RunsOn::main_thread},
    {"rollback_client", RunsOn::main_thread},
    {"set_plugin_enabled", RunsOn::main_thread},
    {"check_launcher_update", RunsOn::task},
    {"install_launcher_update", RunsOn::task},
}};

// Built at compile time from the table, so command_names hands out a view of static storage that
// stays valid for the whole program.
constexpr auto names = [] {
  std::array<std::string_view, commands.size()> out{};
  for (std::size_t i = 0; i < commands.size(); ++i) out[i] = commands[i].name;
  return out;
}();

// The index of a command name, or commands.size().
std::size_t command_index(std::string_view name) {
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (commands[i].name.size() == name.size() && commands[i].name == name) return i;
  }
  return commands.size();
}

}  // namespace

bool is_command_name(std::string_view name) { return command_index(name) < commands.size(); }

std::span<const std::string_view> command_names() { return names; }

RunsOn command_runs_on(std::string_view name) {
  const std::size_t index = command_index(name);
  // A name outside the table falls back to main_thread.
  return index < commands.size() ? commands[index].runs_on : RunsOn::main_thread;
}

void Dispatcher::add(std::string_view name, CommandBody body) {
  // The wrapper answers the reply exactly once with whatever the body returns, so a plain body can
  // never answer later.
  add_deferred(name, [body = std::move(body)](CommandContext& context, CommandReply reply) {
    reply.answer(body(context));
  });
}

void Dispatcher::add_deferred(std::string_view name, DeferredCommandBody body) {
  const std::size_t index = command_index(name);
  // A name outside the table is dropped without any error, and adding a second body for the same
  // name replaces the first.
  if (index < commands.size()) bodies_[index] = std::move(body);
}

void Dispatcher::dispatch(CommandCall call, CommandReply reply) {
  const std::size_t index = command_index(call.name);
  // A known name whose group never added its body is rejected the same way as an unknown name.
  if (index == commands.size() || !bodies_[index]) {
    reply.reject(command_not_found_text(call.name));
    return;
  }
  // The call and reply are moved into the closure, so a spawned task owns them after dispatch
  // returns; `this` is captured, so the dispatcher must outlive every task it starts.
  auto run = [this, index, call = std::move(call), reply = std::move(reply)]() mutable {
    // The arguments are parsed inside the closure, so a task command reads its payload on the
    // worker rather than on the main thread.
    CommandArgs args(call.name, std::move(call.args));
    CommandContext context{state_, shell_, runtime_, args};
    bodies_[index](context, std::move(reply));
  };
  if (commands[index].runs_on == RunsOn::main_thread) {
    run();
    return;
  }
  runtime_.spawn(std::move(run));
}

}  // namespace vessmark
