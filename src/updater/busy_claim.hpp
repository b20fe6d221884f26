#pragma once
// Holding a channel's `busy` flag for the length of one piece of work (an update run, a rollback,
// the removal of the beta client), so that no two of them switch or delete folders under each other.
#include <atomic>
#include <optional>
#include <utility>

#include "updater/client_channel.hpp"

namespace vessmark {

inline constexpr const char* update_already_running_text = "an update is already running";
inline constexpr const char* update_running_text = "an update is running";

class BusyClaim {
 public:
  // Any thread. Nothing when the flag was already set: someone else's work is under way.
  static std::optional<BusyClaim> claim(ClientChannel& channel) {
    if (channel.busy.exchange(true)) return std::nullopt;
    return BusyClaim(channel);
  }
  BusyClaim(BusyClaim&& other) noexcept : channel_(std::exchange(other.channel_, nullptr)) {}
  BusyClaim(const BusyClaim&) = delete;
  BusyClaim& operator=(const BusyClaim&) = delete;
  BusyClaim& operator=(BusyClaim&&) = delete;
  // Whatever the work's outcome, the flag is cleared when the claim goes.
  ~BusyClaim() {
    if (channel_ != nullptr) channel_->busy.exchange(false);
  }

 private:
  explicit BusyClaim(ClientChannel& channel) : channel_(&channel) {}
  ClientChannel* channel_;
};

}  // namespace vessmark
