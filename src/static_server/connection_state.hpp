#pragma once
// The life of one connection of the local server as a small record: what it does now, since when,
// and when its time is up. Each event of its life is one transition, given the moment it happened;
// nothing here reads a clock, touches a socket or decides: the rules (connection_rules.hpp) decide
// from a copy of the record, and the server's loops carry their decisions out. The connection's
// loop, the worker that holds its request and the cap look at it from different threads, so each
// field is an atomic of its own, and a copy may mix two moments: every decision that closes a
// connection is checked again on the connection's own loop.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace vessmark {

using ServerClock = std::chrono::steady_clock;
using ServerTime = ServerClock::time_point;

enum class ConnectionPhase : int {
  fresh,         // accepted; nothing of a first request taken from the socket yet
  idle,          // answered and kept open; nothing of the next request taken yet
  reading_head,  // bytes of a head taken; the head is either incomplete or its rest waits in the socket
  reading_body,  // the head is complete; its body is being read (or the request is about to be queued)
  working,       // a worker holds the request
  answering,     // the answer is going out
  closing,       // it answers nothing more: shut for sending, what still arrives is dropped
};

// The times a connection is measured by.
struct ConnectionLimits {
  // A whole request from its first byte; a connection that waits for a request; a pause in taking
  // an answer.
  std::chrono::milliseconds request_time{30'000};
  // A head from its first byte to its end.
  std::chrono::milliseconds head_time{5'000};
  // The end of a connection that closes while its client may still send.
  std::chrono::milliseconds closing_time{2'000};
};

// How far a body or an answer had come at a moment: the start of the interval its pace is
// measured over.
struct PaceMark {
  ServerTime since{};
  std::uint64_t done = 0;
};

// A copy of the record, for the rules.
struct ConnectionFacts {
  ConnectionPhase phase = ConnectionPhase::fresh;
  ServerTime since{};     // when the phase began; for a head, its first byte
  ServerTime deadline{};  // when its time is up; it counts only while the connection's loop owns it
  bool loop_owned = false;
  bool marked = false;   // asked to make room since it last turned idle or answering, or took bytes
  bool lagging = false;  // answering, and its last whole interval went slower than the least pace
};

class ConnectionState {
 public:
  ConnectionState(ServerTime accepted, ConnectionLimits limits);

  // Any thread.
  ConnectionFacts facts() const;
  ConnectionPhase phase() const { return static_cast<ConnectionPhase>(phase_.load(std::memory_order_seq_cst)); }

  // The transitions, each on the side that owns the connection at that moment.
  // Its answer has gone out and it waits for the next request, for the time a request has. An ask to
  // make room that it declined before no longer holds it back: it may be asked again.
  void turned_idle(ServerTime now);
  // The first bytes of a head were taken: the request's time starts now, and the head's.
  void head_begun(ServerTime now);
  // The head is complete: from now on only the request's own time counts, and its body (if any) is
  // read next.
  void head_done(ServerTime now);
  // The server turns to reading the body, `taken` bytes of it in hand: its pace is measured from
  // here, not from the head, nor from an invitation to send it.
  void body_begun(ServerTime now, std::uint64_t taken);
  // Handed to a worker: no time of the loop counts while the worker holds it.
  void queued();
  // Its answer goes out, `sent` bytes of it at once: a reader may pause for the request's time, and
  // its pace is measured from here. It may be asked to make room again.
  void answering(ServerTime now, std::uint64_t sent);
  // The answer moved on: a pause starts again from now.
  void answer_moved(ServerTime now);
  // It answers nothing more, and has the closing time to end.
  void closing(ServerTime now);
  // The loop lets it go (it is closed, or a worker will hand it back): no time counts.
  void released();

  // It took bytes, or its answer was found slow again, since it was asked to make room: it may be
  // asked again. Whether it had been asked. (Being asked and answering an ask go through
  // room_asks.hpp, with the server's count.)
  bool unmark() { return marked_.exchange(false, std::memory_order_acq_rel); }
  // What the last whole interval of the answer showed.
  void set_lagging(bool lagging) { lagging_.store(lagging, std::memory_order_release); }

  // The start of the interval the current pace is measured over. The connection's loop only.
  PaceMark& pace() { return pace_; }

 private:
  friend class RoomAsks;
  static std::int64_t ticks(ServerTime time) { return time.time_since_epoch().count(); }
  void enter(ConnectionPhase phase, ServerTime now);
  void set_deadline(ServerTime deadline) { deadline_.store(ticks(deadline), std::memory_order_release); }

  ConnectionLimits limits_;
  std::atomic<int> phase_;
  std::atomic<std::int64_t> since_;
  std::atomic<std::int64_t> deadline_;
  std::atomic<bool> loop_owned_{true};
  std::atomic<bool> marked_{false};
  std::atomic<std::uint32_t> asks_{0};  // asks to make room not answered yet (room_asks.hpp)
  std::atomic<bool> lagging_{false};
  ServerTime request_began_{};  // the first byte of the request being read; the loop only
  PaceMark pace_;
};

}  // namespace vessmark
