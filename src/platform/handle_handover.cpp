// The rule by which a handed-on number reads, the same on every system.
#include "platform/handle_handover.hpp"

#include <charconv>
#include <limits>

namespace vessmark {
namespace {

constexpr std::string_view blanks = " \t\n\v\f\r";

}  // namespace

std::optional<NamedNumber> read_named_number(std::string_view text) {
  const std::string_view whole = text;
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
  if (text.starts_with('+')) text.remove_prefix(1);
  // Digits alone from here: from_chars would take a second sign.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  const bool plain = text.size() == whole.size() && (text == "0" || text.front() != '0');
  return NamedNumber{value, plain};
}

std::optional<NamedHandle> read_named_handle(std::string_view text) {
  const auto number = read_named_number(text);
  if (!number || number->value <= 2 || number->value > std::numeric_limits<int>::max()) return std::nullopt;
  return NamedHandle{static_cast<int>(number->value), number->plain};
}

}  // namespace vessmark
