#pragma once
// The progress record of an update, a repair or a rollback: the `client-update` event's payload
// and the answer of the update and rollback commands.
#include <cstdint>
#include <optional>
#include <string>

namespace vessmark {

struct ClientProgress {
  std::string phase;
  std::string channel;
  std::optional<std::string> revision;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::optional<std::string> file;
  std::optional<std::string> message;

  bool operator==(const ClientProgress&) const = default;
};

// Any thread. Compact JSON, keys in declared order, absent texts as null.
std::string write_client_progress_json(const ClientProgress& progress);
// A record of `phase` with every other field empty or 0. Any thread.
inline ClientProgress client_progress(std::string phase) {
  ClientProgress progress;
  progress.phase = std::move(phase);
  return progress;
}
inline ClientProgress clone_client_progress(const ClientProgress& progress) { return progress; }

}  // namespace vessmark
