#pragma once
// The server's count of the asks to make room at the cap, and each connection's share of it: who
// was asked, who declined, whose end answered an ask. Each event is one transition on the server's
// count and the connection's record (connection_state.hpp) together, so that neither can move
// without the other; nothing here reads a clock or touches a socket. The rules (connection_rules.hpp)
// choose whom to ask; the server's loops carry the asks out and report what came of them here.
//
// Each connection asked to close makes room for one newcomer that waits, and only once it has
// really closed; while an ask is on its way the server asks nobody else for that newcomer. So each
// ask is answered exactly once: by the connection's decline (a request of it arrived meanwhile), or
// by its end. A connection that takes bytes after it was asked loses its mark and may be asked
// again before the first ask is decided: it then holds two asks, and a decline answers one of them,
// its end all that it still holds. An ask answered twice would leave the count short of the asks on
// their way; one never answered would leave the server waiting for room that no connection makes.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "static_server/connection_state.hpp"

namespace vessmark {

class RoomAsks {
 public:
  // The accepting loop: how many more connections to ask to make room for `waiting` newcomers,
  // beyond those asked already.
  std::size_t still_to_ask(std::size_t waiting) const;
  // The accepting loop: the connection is asked to close. It is marked, so the cap does not choose
  // it again before it changes or takes bytes.
  void ask(ConnectionState& connection);
  // The connection's loop: it stays (a request of it arrived). Its ask is answered; its mark stays
  // until it changes or takes bytes.
  void declined(ConnectionState& connection);
  // Any thread, once, as the connection goes: every ask it still holds is answered, and the room it
  // held is free.
  void ended(ConnectionState& connection);

  // Any thread: asks not answered yet, and connections ended so far (so that one that ended while
  // the accepting loop decided to wait for room is not missed).
  std::size_t on_the_way() const { return on_the_way_.load(std::memory_order_seq_cst); }
  std::uint64_t ends() const { return ends_.load(std::memory_order_seq_cst); }

 private:
  std::atomic<std::size_t> on_the_way_{0};
  std::atomic<std::uint64_t> ends_{0};
};

}  // namespace vessmark
