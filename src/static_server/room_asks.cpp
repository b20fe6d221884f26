#include "static_server/room_asks.hpp"

namespace vessmark {

std::size_t RoomAsks::still_to_ask(std::size_t waiting) const {
  const std::size_t asked = on_the_way();
  return waiting > asked ? waiting - asked : 0;
}

void RoomAsks::ask(ConnectionState& connection) {
  // Counted before the connection can hear of it, so that its answer never comes first.
  on_the_way_.fetch_add(1, std::memory_order_seq_cst);
  connection.asks_.fetch_add(1, std::memory_order_acq_rel);
  connection.marked_.store(true, std::memory_order_release);
}

void RoomAsks::declined(ConnectionState& connection) {
  // Taken back from the connection as well: its end must not answer it again.
  connection.asks_.fetch_sub(1, std::memory_order_acq_rel);
  on_the_way_.fetch_sub(1, std::memory_order_seq_cst);
}

void RoomAsks::ended(ConnectionState& connection) {
  const std::uint32_t held = connection.asks_.exchange(0, std::memory_order_acq_rel);
  if (held > 0) on_the_way_.fetch_sub(held, std::memory_order_seq_cst);
  ends_.fetch_add(1, std::memory_order_seq_cst);
}

}  // namespace vessmark
