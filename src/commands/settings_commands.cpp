// get_config and set_config: the whole settings record, read and replaced.
#include "app/launcher_config.hpp"
#include "commands/command_bodies.hpp"
#include "core/json_writer.hpp"

namespace vessmark {

void add_settings_commands(Dispatcher& dispatcher) {
  dispatcher.add("get_config", [](CommandContext& context) -> Result<std::string> {
    return json::write_compact(launcher_config_to_json(context.state.config.get()));
  });

  // The whole record is replaced: keys the page leaves out go back to their defaults.
  dispatcher.add("set_config", [](CommandContext& context) -> Result<std::string> {
    auto config = context.args.record("config", LauncherConfig::json_spec(), default_launcher_config());
    if (!config) return fail(config.error());
    std::lock_guard writer(settings_writer_lock());
    if (auto applied = apply_launcher_config(context.state, std::move(*config)); !applied) return fail(applied.error());
    return std::string("null");
  });
}

}  // namespace vessmark
