#pragma once
// Random (version 4) UUIDs from the system random source. Any thread.
// When the random source fails the process stops: an id that might repeat must never be handed out.
#include <string>

namespace vessmark {

std::string new_uuid_simple();      // 32 lower-case hex digits
std::string new_uuid_hyphenated();  // 8-4-4-4-12 lower-case hex digits

}  // namespace vessmark
