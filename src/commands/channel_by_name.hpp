#pragma once
// Which client channel a command's optional `channel` argument names.
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "core/result.hpp"
#include "updater/client_channel.hpp"

namespace vessmark {

// Exactly "beta" picks the beta channel; anything else, and no name, the live one. "the updater is
// not ready" until setup has made the channels. Any thread.
Result<std::shared_ptr<ClientChannel>> channel_by_name(AppState& state, const std::optional<std::string>& name);

}  // namespace vessmark
