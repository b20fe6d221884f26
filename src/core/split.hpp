#pragma once
// Splitting a text at a separator, keeping every piece: "a..b." at '.' gives {"a", "", "b", ""}.
#include <string_view>
#include <vector>

namespace vessmark {

// The pieces view `text`. Any thread.
inline std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    const std::size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

}  // namespace vessmark
