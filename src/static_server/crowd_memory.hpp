#pragma once
// When the memory that a crowd of connections used goes back to the system. The C library keeps
// what the connections freed (their buffers, the bodies they read) for later use, and a crowd's
// worth of it stays resident long after the crowd has gone, however few connections are left. So
// once a crowd has shrunk to a small part of itself, the server asks the library to give back what
// it keeps free; each time the connections shrink so again, down to a handful.
#include <cstddef>

namespace vessmark {

struct CrowdRules {
  // Fewer connections than this at once are no crowd: what they free is soon used again.
  std::size_t crowd = 32;
  // A crowd has left once the connections open are at most its size divided by this.
  std::size_t left_at = 8;
};

// `most`: the connections open at once since memory last went back; `open`: those open now, after
// one ended. Whether the memory goes back now (and `most` starts again from `open`).
bool give_memory_back(std::size_t open, std::size_t most, const CrowdRules& rules = {});

}  // namespace vessmark
