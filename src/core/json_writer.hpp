#pragma once
// Writers for the launcher's JSON texts. Records are built as ordered values (keys in declared
// order) and stored pretty; command answers and event payloads are compact; free values (the
// bridge's answers) use sorted keys. Strings escape only the quote, the backslash and control
// characters (\b \f \n \r \t, others as \u00xx); everything else stays as UTF-8.
//
// Any thread.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vessmark::json {

using Ordered = nlohmann::ordered_json;  // a record: keys in the order they were added
using Free = nlohmann::json;             // a free value: keys sorted byte by byte

// Two-space indentation, one key or element per line, "[]" for an empty list, no final line break.
std::string write_pretty(const Ordered& value);
std::string write_compact(const Ordered& value);
std::string write_compact(const Free& value);

// null for none, never left out.
template <class V>
Ordered optional_value(const std::optional<V>& value) {
  return value ? Ordered(*value) : Ordered(nullptr);
}

}  // namespace vessmark::json
