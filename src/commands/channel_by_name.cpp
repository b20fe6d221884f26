/*
 * Maps a command's optional channel name to one of the state's two client channels, failing while
 * that channel is unset.
 */
#include "commands/channel_by_name.hpp"

namespace vessmark {

Result<std::shared_ptr<ClientChannel>> channel_by_name(AppState& state, const std::optional<std::string>& name) {
  const bool beta = name && *name == "beta";
  std::shared_ptr<ClientChannel> channel = beta ? state.beta_channel.get() : state.live_channel.get();
  if (!channel) return fail(updater_not_ready_text);
  return channel;
}

}  // namespace vessmark
