#pragma once
// Going back to the revision a channel served before its current one.
#include "core/result.hpp"
#include "updater/client_channel.hpp"

namespace vessmark {

inline constexpr const char* nothing_to_roll_back_text = "nothing installed to roll back";
inline constexpr const char* no_previous_revision_text = "there is no previous revision to go back to";

// Swaps `revision` and `previous` in installed.json (failures 0), serves the previous revision and
// sends "rolled-back". Claims the channel's `busy` flag for its run ("an update is running" while
// an update holds it) and takes the record lock: callers hold neither. Any thread.
Result<ClientProgress> roll_back_client(ClientChannel& channel);

}  // namespace vessmark
