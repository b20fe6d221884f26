#include "static_server/connection_rules.hpp"

#include <algorithm>

namespace vessmark {

bool overdue(const ConnectionFacts& facts, ServerTime now) { return facts.loop_owned && facts.deadline < now; }

PaceVerdict judge_pace(const PaceMark& mark, std::uint64_t done, ServerTime now, const LeastPace& pace) {
  if (now - mark.since < pace.interval) return PaceVerdict::too_soon;
  return done >= mark.done + pace.bytes ? PaceVerdict::kept : PaceVerdict::too_slow;
}

namespace {

// A connection that has taken nothing of a request since it began: one that has sent nothing yet,
// or whose head is arriving. Both are measured from their beginning.
bool before_a_whole_head(const ConnectionFacts& facts) {
  return facts.phase == ConnectionPhase::fresh || facts.phase == ConnectionPhase::reading_head;
}

}  // namespace

RoomChoice choose_room(std::span<const ConnectionFacts> connections, std::size_t wanted, ServerTime now,
                       const CapRules& rules) {
  std::vector<std::size_t> idle, early, lagging;
  std::size_t within_grace = 0;
  std::optional<ServerTime> first_grace_over;
  for (std::size_t i = 0; i < connections.size(); ++i) {
    const ConnectionFacts& one = connections[i];
    if (one.marked) continue;
    if (one.phase == ConnectionPhase::idle) idle.push_back(i);
    if (one.phase == ConnectionPhase::answering && one.lagging) lagging.push_back(i);
    if (!before_a_whole_head(one)) continue;
    const ServerTime grace_over = one.since + rules.head_grace;
    if (grace_over <= now) {
      early.push_back(i);
    } else {
      ++within_grace;
      if (!first_grace_over || grace_over < *first_grace_over) first_grace_over = grace_over;
    }
  }
  RoomChoice choice;
  // Up to `count` more of `places`, those that began longest ago first.
  auto take = [&](std::vector<std::size_t>& places, std::size_t count) {
    count = std::min(count, places.size());
    const auto began_first = [&](std::size_t a, std::size_t b) { return connections[a].since < connections[b].since; };
    std::partial_sort(places.begin(), places.begin() + static_cast<std::ptrdiff_t>(count), places.end(), began_first);
    choice.victims.insert(choice.victims.end(), places.begin(), places.begin() + static_cast<std::ptrdiff_t>(count));
  };
  take(idle, wanted);
  take(early, wanted - choice.victims.size());
  const std::size_t left = wanted - choice.victims.size();
  if (left > within_grace) take(lagging, left - within_grace);
  // The rest waits for those within their grace, which may still be clients about to send.
  if (choice.victims.size() < wanted && within_grace > 0) choice.look_again_at = first_grace_over;
  return choice;
}

bool still_makes_room(const ConnectionFacts& facts, bool head_complete, bool bytes_waiting) {
  switch (facts.phase) {
    case ConnectionPhase::fresh:
    case ConnectionPhase::idle:
      return !bytes_waiting;
    case ConnectionPhase::reading_head:
      return !head_complete && !bytes_waiting;
    case ConnectionPhase::answering:
      return facts.lagging;
    default:
      return false;
  }
}

bool pause_waits_for(const ConnectionFacts& facts) {
  return facts.phase != ConnectionPhase::answering && facts.phase != ConnectionPhase::closing;
}

PauseAction pause_action(const ConnectionFacts& facts, bool bytes_waiting, ServerTime now, ServerTime pause_began,
                         const PauseRules& rules) {
  if (!pause_waits_for(facts)) return PauseAction::leave;
  if (now - pause_began >= rules.settle_limit) return PauseAction::cut;
  // A request that has begun to arrive is read and answered.
  if (bytes_waiting) return PauseAction::leave;
  if (facts.phase == ConnectionPhase::idle) return PauseAction::close;
  // A client sends its request the moment it has connected; one that has sent nothing for the grace
  // is a connection made ahead of need.
  if (facts.phase == ConnectionPhase::fresh && now - facts.since >= rules.silent_grace) return PauseAction::close;
  return PauseAction::leave;
}

ServerTime next_pause_look(std::span<const ConnectionFacts> connections, ServerTime pause_began,
                           const PauseRules& rules) {
  ServerTime next = pause_began + rules.settle_limit;
  for (const ConnectionFacts& one : connections) {
    if (one.phase == ConnectionPhase::fresh) next = std::min(next, one.since + rules.silent_grace);
  }
  return next;
}

bool answer_closes(bool close_after, bool keep_alive, bool paused) { return close_after || !keep_alive || paused; }

}  // namespace vessmark
