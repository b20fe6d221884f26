// client_info, update_client, rollback_client and clear_client: what a channel serves, bringing
// it up to date, going back a revision and removing the beta client.
#include "commands/channel_by_name.hpp"
#include "commands/command_bodies.hpp"
#include "core/utf8.hpp"
#include "updater/clear_channel.hpp"
#include "updater/rollback.hpp"
#include "updater/update_entry.hpp"

namespace vessmark {

// Each command finds its channel through channel_by_name, so it fails while the channels are not
// yet made.
void add_channel_commands(Dispatcher& dispatcher) {
  dispatcher.add("client_info", [](CommandContext& context) -> Result<std::string> {
    // An absent key gives no name, which means the live channel; a value that cannot be read fails
    // the command.
    auto name = context.args.optional_text("channel");
    if (!name) return fail(name.error());
    auto channel = channel_by_name(context.state, *name);
    if (!channel) return fail(channel.error());
    return write_client_info_json(read_client_info(**channel));
  });

  dispatcher.add("update_client", [](CommandContext& context) -> Result<std::string> {
    auto repair = context.args.boolean("repair");
    if (!repair) return fail(repair.error());
    auto name = context.args.optional_text("channel");
    if (!name) return fail(name.error());
    // Decided by the same "beta" rule as channel_by_name, so the URL read here belongs to the
    // channel picked below.
    const bool beta = *name && **name == "beta";
    // The URL is copied out, so the update below runs without the settings' lock.
    const std::string configured = context.state.config.with(
        [beta](const LauncherConfig& config) { return beta ? config.beta_update_url : config.update_url; });
    auto channel = channel_by_name(context.state, *name);
    if (!channel) return fail(channel.error());
    // Trimmed first, so a URL of white space alone counts as empty.
    const std::string address(trim_unicode_whitespace(configured));
    // No URL is no error: the reply reports the channel as "current" with a message, and no update
    // runs.
    if (address.empty()) {
      ClientProgress off = client_progress("current");
      off.channel = (*channel)->channel;
      off.message = "updates are off (no update URL in settings)";
      return write_client_progress_json(off);
    }
    auto outcome = run_client_update(**channel, address, *repair);
    if (!outcome) return fail(outcome.error());
    return write_client_progress_json(*outcome);
  });

  dispatcher.add("rollback_client", [](CommandContext& context) -> Result<std::string> {
    auto name = context.args.optional_text("channel");
    if (!name) return fail(name.error());
    auto channel = channel_by_name(context.state, *name);
    if (!channel) return fail(channel.error());
    auto outcome = roll_back_client(**channel);
    if (!outcome) return fail(outcome.error());
    return write_client_progress_json(*outcome);
  });

  dispatcher.add("clear_client", [](CommandContext& context) -> Result<std::string> {
    // Required here, unlike the other commands: a missing name fails instead of meaning live.
    auto name = context.args.text("channel");
    if (!name) return fail(name.error());
    // Checked before the lookup, so the live client is never cleared.
    if (*name != "beta") return fail("only the beta client can be removed");
    auto channel = channel_by_name(context.state, *name);
    if (!channel) return fail(channel.error());
    if (auto cleared = clear_client_channel(**channel); !cleared) return fail(cleared.error());
    // The reply is the channel's info as it stands after clearing.
    return write_client_info_json(read_client_info(**channel));
  });
}

}  // namespace vessmark
