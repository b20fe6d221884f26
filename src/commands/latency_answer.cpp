/*
 * Turns a ping reading into JSON text: null when absent, otherwise the shortest decimal that reads
 * back as the same double.
 */
#include "commands/latency_answer.hpp"

#include <charconv>
#include <system_error>

namespace vessmark {

std::string write_latency_json(std::optional<double> milliseconds) {
  if (!milliseconds) return "null";
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), *milliseconds);
  if (error != std::errc()) return "null";
  std::string text(buffer, end);
  // to_chars writes 12.0 as "12"; this makes it "12.0".
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace vessmark
