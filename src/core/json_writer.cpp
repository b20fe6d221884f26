#include "core/json_writer.hpp"

namespace vessmark::json {

// Texts are valid UTF-8 wherever the launcher builds them; `replace` keeps a stray invalid byte
// from turning a write into an exception.
std::string write_pretty(const Ordered& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string write_compact(const Ordered& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string write_compact(const Free& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vessmark::json
