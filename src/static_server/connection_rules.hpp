#pragma once
// What the local server decides about its connections, each as a pure function of their records
// (connection_state.hpp) and the moment, given: when a limit fires, which connection makes room for
// a newcomer at the cap, what a pause waits for and does, and whether an answer closes its
// connection. The server's loops gather the records and carry the decisions out.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "static_server/connection_state.hpp"

namespace vessmark {

// ---- Limits

// Whether the connection's time is up: only while its loop owns it (a worker's time is the route's).
bool overdue(const ConnectionFacts& facts, ServerTime now);

// The least pace of a body or an answer: each interval brings at least `bytes`, or the end. A body
// that comes slower is cut; an answer that goes slower may give up its place at the cap, and is
// never cut for it otherwise: its reader may pause (a player's media, a paced download) and takes
// the rest at its own pace. What ends an answer whose reader has stopped is its deadline (overdue).
struct LeastPace {
  std::chrono::milliseconds interval{2'000};
  std::uint64_t bytes = 4096;
};

enum class PaceVerdict {
  too_soon,  // less than a whole interval since the mark: nothing to judge yet
  kept,      // the interval brought enough: the next one is measured from now
  too_slow,  // it did not: the next one is measured from now as well
};
// Judges the interval that began at `mark`, now that `done` bytes have come.
PaceVerdict judge_pace(const PaceMark& mark, std::uint64_t done, ServerTime now, const LeastPace& pace);

// ---- The cap

struct CapRules {
  // A connection that has sent nothing yet, or whose head lags, may be closed for room once it has
  // had this long: a local client sends its whole request at once.
  std::chrono::milliseconds head_grace{1'000};
};

struct RoomChoice {
  std::vector<std::size_t> victims;         // the connections to ask to close, by their places
  std::optional<ServerTime> look_again_at;  // when one that may yet make room is past its grace
};

// At the cap, with `wanted` newcomers waiting beyond those that room is being made for already:
// which of the open connections make room, up to one for each. First those idle longest after an
// answer (their clients send their next request again on a new connection); then, among those that
// have sent nothing yet and those whose head is arriving, the ones that began longest ago, once
// past the grace; then answers that went slower than the least pace over their last interval,
// those that began longest ago first, but only for the newcomers that the ones still within their
// grace could not make room for: a connection that has not sent yet may be a client about to send,
// and is waited for (until `look_again_at`) rather than an answer cut. A connection whose head is
// complete, whose body is being read or whose request a worker holds is never chosen, nor one
// asked already.
RoomChoice choose_room(std::span<const ConnectionFacts> connections, std::size_t wanted, ServerTime now,
                       const CapRules& rules);

// On the connection's own loop, once it was chosen: whether it still makes room. Bytes of a
// request that wait in its socket, or a head that is complete, keep it: a request that arrived
// whole is answered.
bool still_makes_room(const ConnectionFacts& facts, bool head_complete, bool bytes_waiting);

// ---- A pause (the listener lent to a launcher that replaces this one)

struct PauseRules {
  // A connection that has sent nothing is closed once it has been silent this long.
  std::chrono::milliseconds silent_grace{1'000};
  // What has not been resolved to an answer by then is cut off.
  std::chrono::milliseconds settle_limit{10'000};
};

// Whether the pause waits for the connection before the folders may change: until it holds nothing
// that is not yet resolved to an answer. An answer going out comes from a file opened before, or
// from memory, and goes on to its end whatever the folders hold.
bool pause_waits_for(const ConnectionFacts& facts);

enum class PauseAction {
  leave,  // nothing to do now: it finishes what it holds, or has closed
  close,  // it holds nothing: close it, dropping whatever arrives from now on
  cut,    // it held its request too long: cut it off unanswered
};
// What the pause does with the connection now. `bytes_waiting`: bytes of a request wait in its
// socket, which the connection will read and answer.
PauseAction pause_action(const ConnectionFacts& facts, bool bytes_waiting, ServerTime now, ServerTime pause_began,
                         const PauseRules& rules);

// When the pause looks at its connections again, if none has changed meanwhile: when a silent one's
// grace ends, or the settle limit.
ServerTime next_pause_look(std::span<const ConnectionFacts> connections, ServerTime pause_began,
                           const PauseRules& rules);

// ---- Answers

// Whether the answer says "Connection: close" and the connection closes after it: the request asked
// for it, or its body was left unread (`close_after`), or the client cannot keep it, or the server
// is paused (it reads no further request while its listener is lent).
bool answer_closes(bool close_after, bool keep_alive, bool paused);

}  // namespace vessmark
