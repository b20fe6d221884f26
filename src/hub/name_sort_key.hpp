#pragma once
// The key by which plugin lists are sorted: the name under Unicode's full lower-case mapping, as
// UTF-8 bytes, so names compare without regard to case and a name sorts before its extensions.
//
// Any thread.
#include <string>
#include <string_view>

namespace vessmark {

// Invalid UTF-8 is first replaced by U+FFFD.
std::string name_sort_key(std::string_view name);

}  // namespace vessmark
