#include "static_server/lent_listeners.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include "core/file_descriptor.hpp"
#include "core/split.hpp"
#include "platform/handle_handover.hpp"

namespace vessmark {
namespace {

struct Kept {
  int descriptor = -1;
  std::uint16_t port = 0;
};

std::mutex kept_mutex;
std::map<std::size_t, Kept> kept;  // by place; guarded by kept_mutex

bool keeps_descriptor(int descriptor) {
  return std::ranges::any_of(kept, [descriptor](const auto& entry) { return entry.second.descriptor == descriptor; });
}

bool keeps_port(std::uint16_t port) {
  return std::ranges::any_of(kept, [port](const auto& entry) { return entry.second.port == port; });
}

}  // namespace

std::string lent_listener_list(std::span<const int> descriptors) {
  std::string list;
  for (std::size_t place = 0; place < descriptors.size(); ++place) {
    if (place > 0) list += ',';
    if (descriptors[place] >= 0) list += std::to_string(descriptors[place]);
  }
  return list;
}

void take_lent_listeners(std::string_view list) {
  std::lock_guard lock(kept_mutex);
  std::size_t place = 0;
  for (const std::string_view item : split_at(list, ',')) {
    const std::size_t here = place++;
    const auto named = read_named_handle(item);
    // One named twice and kept already is close-on-exec since.
    if (!named || keeps_descriptor(named->handle)) continue;
    const int descriptor = named->handle;
    const auto port = named->plain ? loopback_listener_port(descriptor) : std::nullopt;
    if (!port) {
      // Not a listener of ours, or one not named as a launcher names it: this process does not know
      // what else holds it, so it stays open, but no program this launcher starts gets it. (A
      // number that names nothing open has nothing to keep.)
      (void)keep_from_started_programs(descriptor);
      continue;
    }
    // A listener that no server will take would hold its port for as long as this process runs.
    if (here >= lent_listener_places || kept.contains(here) || keeps_port(*port) ||
        !keep_from_started_programs(descriptor)) {
      FileDescriptor(descriptor).reset();
      continue;
    }
    kept.emplace(here, Kept{descriptor, *port});
  }
}

void take_lent_listeners_from_environment(const char* variable) {
  const char* named = std::getenv(variable);
  if (named == nullptr) return;
  const std::string list(named);
  ::unsetenv(variable);
  take_lent_listeners(list);
}

std::optional<int> take_lent_listener(std::size_t place) {
  std::lock_guard lock(kept_mutex);
  auto found = kept.find(place);
  if (found == kept.end()) return std::nullopt;
  const Kept listener = found->second;
  kept.erase(found);
  // Still what it was when it was taken: nothing in this process reuses a kept number.
  if (loopback_listener_port(listener.descriptor) != listener.port) return std::nullopt;
  return listener.descriptor;
}

std::vector<int> kept_lent_listeners() {
  std::lock_guard lock(kept_mutex);
  std::vector<int> places(kept.empty() ? 0 : kept.rbegin()->first + 1, -1);
  for (const auto& [place, listener] : kept) places[place] = listener.descriptor;
  return places;
}

void drop_lent_listeners() {
  std::lock_guard lock(kept_mutex);
  for (const auto& [_, listener] : kept) FileDescriptor(listener.descriptor).reset();
  kept.clear();
}

}  // namespace vessmark
