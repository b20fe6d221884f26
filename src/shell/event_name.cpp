/*
 * Validates event names against a fixed ASCII alphabet, failing with a message that quotes the
 * name and lists the allowed characters.
 */
#include "shell/event_name.hpp"

#include <string>

namespace vessmark {

namespace {

bool allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '/' || c == ':' || c == '_';
}

}  // namespace

Status check_event_name(std::string_view name) {
  bool ok = !name.empty();
  // ok starts false for an empty name.
  for (char c : name) ok = ok && allowed(c);
  if (ok) return {};
  return fail("invalid event name \"" + std::string(name) +
              "\": use letters, digits, \"-\", \"/\", \":\" and \"_\"");
}

}  // namespace vessmark
