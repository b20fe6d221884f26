#pragma once
// The strict reader behind every JSON record of the launcher.
//
// Records are read by one set of rules: keys match exactly; unknown keys are skipped with their
// values; a key given twice is an error; a missing key takes its default or is an error; null is
// accepted only for optional fields; a record may also come as an array of its values in declared
// order; only white space may follow; a byte-order mark is not white space. Error messages and
// their " at line L column C" positions are part of what users and the game page see, so they are
// kept stable here in one place. General-purpose JSON libraries merge duplicate keys or skip a BOM,
// which is why the launcher has its own reader.
//
// All functions may be called from any thread; a Reader is used by one thread at a time.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vessmark::json {

struct ReadError {
  std::string message;
  std::size_t line = 0;  // 0 while the error has no position yet
  std::size_t column = 0;

  // The message, followed by " at line L column C" once the error has a position.
  std::string text() const;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;
using ReadStatus = std::expected<void, ReadError>;

// How a field that is not given is treated.
enum class Presence {
  required,   // an error in both forms ("missing field", "invalid length")
  optional,   // absent from an object means none; the array form must still give it (null allowed)
  defaulted,  // absent in either form keeps the record's default value
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // A reader of a value that arrived already parsed (a command's argument): its errors carry no
  // position, and a record array with values to spare says so by count.
  static Reader for_value(std::string_view text) {
    Reader reader(text);
    reader.value_mode_ = true;
    return reader;
  }
  bool value_mode() const { return value_mode_; }
  // How many bytes of the text are consumed.
  std::size_t offset() const { return index_; }

  // The next byte after white space, without consuming it; nothing at the end of the text.
  std::optional<char> peek_token();
  // Consumes the null literal when it comes next (after white space).
  ReadResult<bool> take_null();

  ReadResult<std::string> read_string();
  ReadResult<bool> read_bool();
  ReadResult<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected);
  ReadResult<std::int64_t> read_signed(std::string_view expected = "i64");
  ReadResult<double> read_double();
  // Any JSON value, as a free value (objects keep the last of duplicate keys).
  ReadResult<nlohmann::json> read_value();
  ReadStatus skip_value();

  // Reads an array, calling `element` for each value; other values are a type error.
  ReadStatus read_sequence(const std::function<ReadStatus(Reader&)>& element);

  // Only white space may remain.
  ReadStatus finish();

  // Errors at the reader's position: `here` after the bytes consumed, `at_next` at the next byte.
  ReadError error_here(std::string message) const;
  ReadError error_at_next(std::string message) const;
  // Gives a position to an error made without one (missing or duplicate fields).
  ReadError positioned(ReadError error) const;

  // The type error for the value that comes next, consuming scalars as the message needs them.
  ReadError invalid_type_of_next(std::string_view expected);

  // Record machinery, used by read_record below.
  ReadResult<bool> enter(char open);  // consumes `open` when it comes next
  void leave() { ++depth_left_; }
  ReadResult<std::optional<std::string>> next_key(bool first);
  ReadStatus expect_colon();
  ReadResult<bool> has_next_element(bool first);
  ReadStatus end_object();
  ReadStatus end_array();
  // In value mode, after a record's last field: the error for values left in the array, if any.
  std::optional<ReadError> extra_elements(std::size_t read_so_far);

 private:
  struct Number {
    enum Kind { unsigned_int, signed_int, floating } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };

  std::optional<char> peek() const;
  void skip_white_space();
  ReadStatus parse_literal(std::string_view rest);
  ReadResult<std::string> parse_string_body();
  ReadResult<Number> parse_number();
  ReadStatus skip_number();
  ReadStatus skip_string();

  std::string_view text_;
  std::size_t index_ = 0;
  int depth_left_ = 128;
  bool value_mode_ = false;
};

// Texts of the reader's messages, shared by the record readers.
std::string describe_unsigned(std::uint64_t value);
std::string describe_signed(std::int64_t value);
std::string describe_float(double value);
std::string debug_quoted(std::string_view text);  // "text" with backslash escapes

ReadError invalid_type(std::string_view found, std::string_view expected);
ReadError invalid_value(std::string_view found, std::string_view expected);
ReadError invalid_length(std::size_t length, std::string_view expected);
ReadError missing_field(std::string_view key);
ReadError duplicate_field(std::string_view key);

// A field of record type T: its key, how it is read into the record, and what its absence means.
template <class T>
struct Field {
  std::string_view key;
  std::function<ReadStatus(Reader&, T&)> read;
  Presence presence = Presence::required;
};

template <class T>
struct RecordSpec {
  std::string_view name;  // "Manifest" gives "struct Manifest"
  std::vector<Field<T>> fields;
};

// Reads a record of type T starting from `initial` (which holds the defaults).
template <class T>
ReadResult<T> read_record(Reader& reader, const RecordSpec<T>& spec, T initial);

// Reads a whole text as one record: the record, then only white space.
template <class T>
ReadResult<T> read_record_text(std::string_view text, const RecordSpec<T>& spec, T initial = T{}) {
  Reader reader(text);
  auto record = read_record(reader, spec, std::move(initial));
  if (!record) return record;
  if (auto end = reader.finish(); !end) return std::unexpected(end.error());
  return record;
}

// Reads one already-parsed value (a command argument) as a record: messages without positions.
template <class T>
ReadResult<T> read_record_value(std::string_view text, const RecordSpec<T>& spec, T initial = T{}) {
  Reader reader = Reader::for_value(text);
  return read_record(reader, spec, std::move(initial));
}

// ---- value readers for fields ---------------------------------------------------------------

namespace detail {

template <class V>
struct is_optional : std::false_type {};
template <class V>
struct is_optional<std::optional<V>> : std::true_type {};
template <class V>
struct is_vector : std::false_type {};
template <class V>
struct is_vector<std::vector<V>> : std::true_type {};

template <class V>
concept HasRecordSpec = requires { V::json_spec(); };

}  // namespace detail

template <class V>
ReadStatus read_into(Reader& reader, V& out) {
  if constexpr (std::is_same_v<V, std::string>) {
    auto value = reader.read_string();
    if (!value) return std::unexpected(value.error());
    out = std::move(*value);
  } else if constexpr (std::is_same_v<V, bool>) {
    auto value = reader.read_bool();
    if (!value) return std::unexpected(value.error());
    out = *value;
  } else if constexpr (std::is_same_v<V, std::uint64_t>) {
    auto value = reader.read_unsigned(UINT64_MAX, "u64");
    if (!value) return std::unexpected(value.error());
    out = *value;
  } else if constexpr (std::is_same_v<V, std::uint32_t>) {
    auto value = reader.read_unsigned(UINT32_MAX, "u32");
    if (!value) return std::unexpected(value.error());
    out = static_cast<std::uint32_t>(*value);
  } else if constexpr (std::is_same_v<V, std::uint16_t>) {
    auto value = reader.read_unsigned(UINT16_MAX, "u16");
    if (!value) return std::unexpected(value.error());
    out = static_cast<std::uint16_t>(*value);
  } else if constexpr (std::is_same_v<V, std::int64_t>) {
    auto value = reader.read_signed();
    if (!value) return std::unexpected(value.error());
    out = *value;
  } else if constexpr (std::is_same_v<V, double>) {
    auto value = reader.read_double();
    if (!value) return std::unexpected(value.error());
    out = *value;
  } else if constexpr (std::is_same_v<V, nlohmann::json>) {
    auto value = reader.read_value();
    if (!value) return std::unexpected(value.error());
    out = std::move(*value);
  } else if constexpr (detail::is_optional<V>::value) {
    auto null = reader.take_null();
    if (!null) return std::unexpected(null.error());
    if (*null) {
      out.reset();
      return {};
    }
    typename V::value_type inner{};
    if (auto read = read_into(reader, inner); !read) return read;
    out = std::move(inner);
  } else if constexpr (detail::is_vector<V>::value) {
    V values;
    auto read = reader.read_sequence([&values](Reader& r) -> ReadStatus {
      typename V::value_type element{};
      if (auto one = read_into(r, element); !one) return one;
      values.push_back(std::move(element));
      return {};
    });
    if (!read) return read;
    out = std::move(values);
  } else if constexpr (detail::HasRecordSpec<V>) {
    auto record = read_record(reader, V::json_spec(), V{});
    if (!record) return std::unexpected(record.error());
    out = std::move(*record);
  } else {
    static_assert(sizeof(V) == 0, "no JSON reader for this type");
  }
  return {};
}

// A field stored in a data member.
template <class T, class V>
Field<T> field(std::string_view key, V T::*member, Presence presence = Presence::required) {
  return Field<T>{key, [member](Reader& reader, T& record) { return read_into(reader, record.*member); },
                  presence};
}

// ---- the record reader ----------------------------------------------------------------------

template <class T>
ReadResult<T> read_record(Reader& reader, const RecordSpec<T>& spec, T initial) {
  const std::string expected = "struct " + std::string(spec.name);
  const std::size_t count = spec.fields.size();
  auto next = reader.peek_token();
  if (!next) return std::unexpected(reader.error_at_next("EOF while parsing a value"));

  if (*next == '{') {
    auto entered = reader.enter('{');
    if (!entered) return std::unexpected(entered.error());
    std::vector<bool> seen(count, false);
    std::optional<ReadError> failure;
    for (bool first = true;; first = false) {
      auto key = reader.next_key(first);
      if (!key) return std::unexpected(key.error());
      if (!*key) break;
      std::size_t slot = count;
      for (std::size_t i = 0; i < count; ++i) {
        if (spec.fields[i].key == **key) slot = i;
      }
      if (slot < count && seen[slot]) {
        failure = duplicate_field(spec.fields[slot].key);
        break;
      }
      if (auto colon = reader.expect_colon(); !colon) return std::unexpected(colon.error());
      if (slot == count) {
        if (auto skipped = reader.skip_value(); !skipped) return std::unexpected(skipped.error());
        continue;
      }
      seen[slot] = true;
      if (auto read = spec.fields[slot].read(reader, initial); !read) return std::unexpected(read.error());
    }
    if (!failure) {
      for (std::size_t i = 0; i < count; ++i) {
        if (!seen[i] && spec.fields[i].presence == Presence::required) {
          failure = missing_field(spec.fields[i].key);
          break;
        }
      }
    }
    auto closed = reader.end_object();
    reader.leave();
    if (failure) return std::unexpected(reader.positioned(std::move(*failure)));
    if (!closed) return std::unexpected(closed.error());
    return initial;
  }

  if (*next == '[') {
    auto entered = reader.enter('[');
    if (!entered) return std::unexpected(entered.error());
    std::optional<ReadError> failure;
    for (std::size_t i = 0; i < count; ++i) {
      auto more = reader.has_next_element(i == 0);
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        for (std::size_t j = i; j < count; ++j) {
          if (spec.fields[j].presence != Presence::defaulted) {
            failure = invalid_length(i, expected + " with " + std::to_string(count) + (count == 1 ? " element" : " elements"));
            break;
          }
        }
        break;
      }
      if (auto read = spec.fields[i].read(reader, initial); !read) return std::unexpected(read.error());
    }
    if (!failure && reader.value_mode()) failure = reader.extra_elements(count);
    auto closed = reader.end_array();
    reader.leave();
    if (failure) return std::unexpected(reader.positioned(std::move(*failure)));
    if (!closed) return std::unexpected(closed.error());
    return initial;
  }

  return std::unexpected(reader.invalid_type_of_next(expected));
}

}  // namespace vessmark::json
