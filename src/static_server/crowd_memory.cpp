/*
 * Memory goes back once a crowd of at least `crowd` shrinks to `most / left_at`.
 */
#include "static_server/crowd_memory.hpp"

namespace vessmark {

bool give_memory_back(std::size_t open, std::size_t most, const CrowdRules& rules) {
  return most >= rules.crowd && open <= most / rules.left_at;
}

}  // namespace vessmark
