/*
 * Carries out each transition of one connection's record on atomics that hold steady-clock times
 * as raw ticks. Every transition stores the deadline, ownership and `since` first and the phase
 * last, so a thread that reads the new phase also reads those values. An idle wait and an answer
 * each have the request time from now; a head has the shorter of the request and head times; a
 * body keeps the request time counted from the head's first byte.
 */
#include "static_server/connection_state.hpp"

#include <algorithm>

namespace vessmark {

// A new connection is fresh and owned by its loop from the start.
ConnectionState::ConnectionState(ServerTime accepted, ConnectionLimits limits)
    : limits_(limits),
      phase_(static_cast<int>(ConnectionPhase::fresh)),
      since_(ticks(accepted)),
      // A client that connects and sends nothing holds its place no longer than an idle one.
      deadline_(ticks(accepted + limits.request_time)) {}

ConnectionFacts ConnectionState::facts() const {
  ConnectionFacts facts;
  // The phase is read first, so values stored before a phase change are seen at least as new as
  // that change.
  facts.phase = static_cast<ConnectionPhase>(phase_.load(std::memory_order_seq_cst));
  facts.since = ServerTime(ServerClock::duration(since_.load(std::memory_order_acquire)));
  facts.deadline = ServerTime(ServerClock::duration(deadline_.load(std::memory_order_acquire)));
  facts.loop_owned = loop_owned_.load(std::memory_order_acquire);
  facts.marked = marked_.load(std::memory_order_acquire);
  facts.lagging = lagging_.load(std::memory_order_acquire);
  return facts;
}

void ConnectionState::enter(ConnectionPhase phase, ServerTime now) {
  since_.store(ticks(now), std::memory_order_release);
  // A new phase never inherits the previous phase's slow verdict.
  lagging_.store(false, std::memory_order_release);
  // Sequentially consistent with the cap's wish for room and with a pause, so that either the
  // change sees them or they see the change.
  phase_.store(static_cast<int>(phase), std::memory_order_seq_cst);
}

void ConnectionState::turned_idle(ServerTime now) {
  // Clearing the mark lets the cap ask this connection for room again.
  marked_.store(false, std::memory_order_release);
  set_deadline(now + limits_.request_time);
  loop_owned_.store(true, std::memory_order_release);
  enter(ConnectionPhase::idle, now);
}

void ConnectionState::head_begun(ServerTime now) {
  request_began_ = now;
  // With the defaults the head's deadline is 5 s after its first byte; if the head completes at 2
  // s, `head_done` moves it to 30 s after that first byte, not 30 s after the head.
  set_deadline(now + std::min(limits_.request_time, limits_.head_time));
  loop_owned_.store(true, std::memory_order_release);
  enter(ConnectionPhase::reading_head, now);
}

void ConnectionState::head_done(ServerTime now) {
  set_deadline(request_began_ + limits_.request_time);
  enter(ConnectionPhase::reading_body, now);
}

// Only the pace mark moves; phase and deadline stay as `head_done` set them.
void ConnectionState::body_begun(ServerTime now, std::uint64_t taken) { pace_ = {now, taken}; }

void ConnectionState::queued() {
  // No `enter`: `since`, `lagging` and the deadline keep their values, but `overdue` ignores the
  // deadline once the loop no longer owns the connection.
  loop_owned_.store(false, std::memory_order_release);
  phase_.store(static_cast<int>(ConnectionPhase::working), std::memory_order_seq_cst);
}

void ConnectionState::answering(ServerTime now, std::uint64_t sent) {
  pace_ = {now, sent};
  marked_.store(false, std::memory_order_release);
  set_deadline(now + limits_.request_time);
  loop_owned_.store(true, std::memory_order_release);
  enter(ConnectionPhase::answering, now);
}

// Only the deadline moves; the phase and pace mark stay.
void ConnectionState::answer_moved(ServerTime now) { set_deadline(now + limits_.request_time); }

void ConnectionState::closing(ServerTime now) {
  set_deadline(now + limits_.closing_time);
  loop_owned_.store(true, std::memory_order_release);
  enter(ConnectionPhase::closing, now);
}

// The phase stays as it was; with ownership off, no deadline fires.
void ConnectionState::released() { loop_owned_.store(false, std::memory_order_release); }

}  // namespace vessmark
