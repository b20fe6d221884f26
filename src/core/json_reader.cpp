/*
 * A JSON reader over one text that advances `index_` through it and turns tokens into typed values
 * for record fields, into `nlohmann::json` through `read_value`, or skips them through
 * `skip_value`. Errors are `ReadError` texts that carry a line and column computed from `index_`,
 * unless `value_mode_` is set, in which case they carry none. Containers are read in a fixed
 * order: `enter` (which spends one unit of `depth_left_`), then a loop over `has_next_element` or
 * `next_key` plus `expect_colon`, then `leave`, then `end_array` or `end_object`. `finish` is
 * called after the top-level value.
 */
#include "core/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace vessmark::json {
namespace {

// Only the four characters JSON allows between tokens count as white space; a form feed or a
// non-breaking space is read as a stray token.
bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Assumes `code` is at most 0x10FFFF and not a lone surrogate; the escape reader only passes such
// values. For example, 0xE9 gives 0xC3 0xA9: 0xE9 >> 6 is 3, and 0xE9 & 0x3F is 0x29.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Length of the valid UTF-8 sequence starting at text[i], or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  // The cast to unsigned char makes comparisons against 0xC2 and the like behave the same whether
  // `char` is signed or not.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  // `low` and `high` bound the second byte only. They are narrowed for E0 and F0 to refuse
  // overlong forms, for ED to refuse surrogates, and for F4 to refuse code points above 0x10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 are left out because they could only start overlong two-byte forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before any byte past the end is read.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

// ---- message texts --------------------------------------------------------------------------

std::string ReadError::text() const {
  // A line of 0 means the error has no position, as happens in value mode or before `positioned`
  // adds one.
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string describe_unsigned(std::uint64_t value) { return "integer `" + std::to_string(value) + "`"; }
std::string describe_signed(std::int64_t value) { return "integer `" + std::to_string(value) + "`"; }

// Shortest round-trip digits, written plainly for moderate exponents and in exponent form
// otherwise; integral values keep a ".0" so they read as floating point.
std::string describe_float(double value) {
  std::string text;
  if (std::isnan(value)) {
    text = "NaN";
  } else if (std::isinf(value)) {
    text = value < 0 ? "-inf" : "inf";
  } else {
    char buffer[64];
    // With a format but no precision, `to_chars` gives the shortest digits that round-trip, such
    // as "1.23e+02" for 123.0. The result code is not checked because 64 bytes hold any double.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string scientific(buffer, end);
    std::string sign;
    if (scientific[0] == '-') {
      sign = "-";
      scientific.erase(0, 1);
    }
    const auto e = scientific.find('e');
    std::string digits = scientific.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    // `atoi` accepts the "+" or "-" and the leading zeros after 'e', so "e+02" gives 2 and "e-07"
    // gives -7.
    const int exponent = std::atoi(scientific.c_str() + e + 1);
    const int length = static_cast<int>(digits.size());
    // For example, 123.0 gives digits "123" and exponent 2, so `point` is 3, which is at least the
    // length, and the text is "123.0". The value 0.001 gives `point` -2 and the text "0.001".
    const int point = exponent + 1;  // digits before the decimal point
    if (point >= length && point <= 16) {
      text = digits + std::string(static_cast<std::size_t>(point - length), '0') + ".0";
    } else if (point > 0 && point <= 16) {
      text = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
      text = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (length == 1) {
      text = digits + "e" + std::to_string(exponent);
    } else {
      text = digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(exponent);
    }
    text = sign + text;
  }
  return "floating point `" + text + "`";
}

std::string debug_quoted(std::string_view text) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\u{";
          if (byte >= 0x10) out += hex[byte >> 4];
          out += hex[byte & 0xF];
          out += "}";
        } else {
          out += c;
        }
    }
  }
  out += "\"";
  return out;
}

// These build messages without a position. Callers attach one through `error_here` or
// `positioned`.
ReadError invalid_type(std::string_view found, std::string_view expected) {
  return {"invalid type: " + std::string(found) + ", expected " + std::string(expected)};
}
ReadError invalid_value(std::string_view found, std::string_view expected) {
  return {"invalid value: " + std::string(found) + ", expected " + std::string(expected)};
}
ReadError invalid_length(std::size_t length, std::string_view expected) {
  return {"invalid length " + std::to_string(length) + ", expected " + std::string(expected)};
}
ReadError missing_field(std::string_view key) { return {"missing field `" + std::string(key) + "`"}; }
ReadError duplicate_field(std::string_view key) { return {"duplicate field `" + std::string(key) + "`"}; }

// ---- positions --------------------------------------------------------------------------------

namespace {
// Scans from the start of the text to find the line on each call; this only runs when an error is
// made. The line counts from 1. The column is the number of characters before `index` on its line.
ReadError at_index(std::string message, std::string_view text, std::size_t index) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {std::move(message), line, index - line_start};
}
}  // namespace

// Reports the position just after the most recently consumed character. Callers that have consumed
// the offending character therefore get that character's 1-based column.
ReadError Reader::error_here(std::string message) const {
  if (value_mode_) return {std::move(message)};
  return at_index(std::move(message), text_, index_);
}

ReadError Reader::error_at_next(std::string message) const {
  if (value_mode_) return {std::move(message)};
  // Reports the position just after the next character, so the character not yet consumed gets its
  // 1-based column. For example, in "[1,]" the ']' at index 3 is reported at column 4. The `min`
  // keeps an error at end of input at the end of the text.
  return at_index(std::move(message), text_, std::min(text_.size(), index_ + 1));
}

// Adds the current position to an error built without one, and leaves an error that already has a
// line unchanged.
ReadError Reader::positioned(ReadError error) const {
  if (error.line != 0) return error;
  return error_here(std::move(error.message));
}

// ---- scanning ---------------------------------------------------------------------------------

std::optional<char> Reader::peek() const {
  if (index_ >= text_.size()) return std::nullopt;
  return text_[index_];
}

void Reader::skip_white_space() {
  while (index_ < text_.size() && is_white_space(text_[index_])) ++index_;
}

std::optional<char> Reader::peek_token() {
  skip_white_space();
  return peek();
}

// The caller has already consumed the first letter. Each character is consumed before it is
// compared, so a mismatch is reported at the mismatching character.
ReadStatus Reader::parse_literal(std::string_view rest) {
  for (char expected : rest) {
    if (index_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a value"));
    const char c = text_[index_++];
    if (c != expected) return std::unexpected(error_here("expected ident"));
  }
  return {};
}

// Consumes nothing but white space when the next token is not 'n'. A token such as "nul" or "nope"
// becomes an error rather than false.
ReadResult<bool> Reader::take_null() {
  if (peek_token() != 'n') return false;
  ++index_;
  if (auto literal = parse_literal("ull"); !literal) return std::unexpected(literal.error());
  return true;
}

// After the opening quote: the decoded text up to and including the closing quote.
ReadResult<std::string> Reader::parse_string_body() {
  std::string out;
  while (true) {
    if (index_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
    const char c = text_[index_];
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"') {
      ++index_;
      return out;
    }
    // Raw control bytes are refused; they can only appear escaped.
    if (byte < 0x20) {
      return std::unexpected(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    // Non-ASCII bytes must form valid UTF-8 and are copied as they are, without decoding.
    if (byte >= 0x80) {
      const std::size_t length = utf8_sequence_length(text_, index_);
      if (length == 0) return std::unexpected(error_here("invalid unicode code point"));
      out.append(text_.substr(index_, length));
      index_ += length;
      continue;
    }
    ++index_;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (index_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
    const char escape = text_[index_++];
    switch (escape) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // Reads exactly four hex digits, consuming each one before checking it.
        auto read_hex = [this]() -> ReadResult<std::uint32_t> {
          std::uint32_t value = 0;
          for (int k = 0; k < 4; ++k) {
            if (index_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
            const int digit = hex_value(text_[index_++]);
            if (digit < 0) return std::unexpected(error_here("invalid escape"));
            value = value * 16 + static_cast<std::uint32_t>(digit);
          }
          return value;
        };
        auto code = read_hex();
        if (!code) return std::unexpected(code.error());
        // A low surrogate that does not follow a high one is refused.
        if (*code >= 0xDC00 && *code <= 0xDFFF) {
          return std::unexpected(error_here("lone leading surrogate in hex escape"));
        }
        if (*code >= 0xD800 && *code <= 0xDBFF) {
          if (index_ + 1 >= text_.size() || text_[index_] != '\\' || text_[index_ + 1] != 'u') {
            if (index_ < text_.size() && text_[index_] == '\\') {
              ++index_;
              return std::unexpected(error_here("unexpected end of hex escape"));
            }
            return std::unexpected(error_here("lone leading surrogate in hex escape"));
          }
          index_ += 2;
          auto low = read_hex();
          if (!low) return std::unexpected(low.error());
          if (*low < 0xDC00 || *low > 0xDFFF) {
            return std::unexpected(error_here("lone leading surrogate in hex escape"));
          }
          *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
        }
        append_utf8(out, *code);
        break;
      }
      default:
        return std::unexpected(error_here("invalid escape"));
    }
  }
}

ReadStatus Reader::skip_string() {
  auto body = parse_string_body();
  if (!body) return std::unexpected(body.error());
  return {};
}

// A number at the reader's position (sign included), classified the way record fields need it:
// non-negative integers, negative integers, and everything else (fractions, exponents, integers
// beyond 64 bits, and -0) as floating point.
ReadResult<Reader::Number> Reader::parse_number() {
  // `start` is taken before the sign, so the sliced text below includes any '-'.
  const std::size_t start = index_;
  bool negative = false;
  if (peek() == '-') {
    negative = true;
    ++index_;
  }
  auto first = peek();
  if (!first) return std::unexpected(error_here("EOF while parsing a value"));
  if (!is_digit(*first)) {
    // The stray character is consumed so that the error points at it.
    ++index_;
    return std::unexpected(error_here("invalid number"));
  }
  ++index_;
  // A leading zero followed by another digit, as in "01", is refused, with the error at the second
  // digit.
  if (*first == '0' && peek() && is_digit(*peek())) return std::unexpected(error_at_next("invalid number"));
  while (peek() && is_digit(*peek())) ++index_;
  bool integral = true;
  if (peek() == '.') {
    integral = false;
    ++index_;
    // A '.' or exponent must be followed by at least one digit. At end of input the error is EOF
    // rather than an invalid number.
    if (!peek()) return std::unexpected(error_at_next("EOF while parsing a value"));
    if (!is_digit(*peek())) return std::unexpected(error_at_next("invalid number"));
    while (peek() && is_digit(*peek())) ++index_;
  }
  if (peek() == 'e' || peek() == 'E') {
    integral = false;
    ++index_;
    if (peek() == '+' || peek() == '-') ++index_;
    if (!peek()) return std::unexpected(error_at_next("EOF while parsing a value"));
    if (!is_digit(*peek())) return std::unexpected(error_at_next("invalid number"));
    while (peek() && is_digit(*peek())) ++index_;
  }
  const std::string_view digits = text_.substr(start, index_ - start);
  Number number{};
  if (integral) {
    std::uint64_t magnitude = 0;
    const auto body = digits.substr(negative ? 1 : 0);
    // `from_chars` fails with out_of_range above 2^64 - 1. Such integers fall through to the
    // floating-point path below.
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), magnitude);
    if (ec == std::errc{} && end == body.data() + body.size()) {
      if (!negative) {
        number.kind = Number::unsigned_int;
        number.u = magnitude;
        return number;
      }
      // Magnitudes up to 2^63 fit in a signed integer. Exactly 2^63 maps directly to INT64_MIN
      // because +2^63 cannot be negated in `int64_t`. A magnitude of 0 ("-0") falls through and
      // becomes -0.0.
      if (magnitude != 0 && magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        number.kind = Number::signed_int;
        number.i = magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                                          : -static_cast<std::int64_t>(magnitude);
        return number;
      }
    }
  }
  // The copy gives `strtod` a terminated string, because the view does not end at the number.
  const std::string copy(digits);
  const double value = std::strtod(copy.c_str(), nullptr);
  // Overflow such as "1e400" is refused. Underflow to zero or to a denormal is accepted.
  if (std::isinf(value)) return std::unexpected(error_here("number out of range"));
  number.kind = Number::floating;
  number.f = value;
  return number;
}

ReadStatus Reader::skip_number() {
  auto number = parse_number();
  if (!number) return std::unexpected(number.error());
  return {};
}

// ---- typed values -----------------------------------------------------------------------------

ReadError Reader::invalid_type_of_next(std::string_view expected) {
  auto next = peek_token();
  if (!next) return error_at_next("EOF while parsing a value");
  std::string found;
  switch (*next) {
    case 'n': {
      ++index_;
      if (auto literal = parse_literal("ull"); !literal) return literal.error();
      found = "null";
      break;
    }
    case 't':
    case 'f': {
      ++index_;
      if (auto literal = parse_literal(*next == 't' ? "rue" : "alse"); !literal) return literal.error();
      found = *next == 't' ? "boolean `true`" : "boolean `false`";
      break;
    }
    case '"': {
      ++index_;
      auto text = parse_string_body();
      if (!text) return text.error();
      found = "string " + debug_quoted(*text);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: {
      if (*next != '-' && !is_digit(*next)) return error_at_next("expected value");
      auto number = parse_number();
      if (!number) return number.error();
      found = number->kind == Number::unsigned_int ? describe_unsigned(number->u)
              : number->kind == Number::signed_int ? describe_signed(number->i)
                                                   : describe_float(number->f);
    }
  }
  // The position is taken after the described value.
  return error_here(invalid_type(found, expected).message);
}

ReadResult<std::string> Reader::read_string() {
  auto next = peek_token();
  if (!next) return std::unexpected(error_at_next("EOF while parsing a value"));
  if (*next != '"') return std::unexpected(invalid_type_of_next("a string"));
  ++index_;
  return parse_string_body();
}

ReadResult<bool> Reader::read_bool() {
  auto next = peek_token();
  if (!next) return std::unexpected(error_at_next("EOF while parsing a value"));
  if (*next != 't' && *next != 'f') return std::unexpected(invalid_type_of_next("a boolean"));
  ++index_;
  if (auto literal = parse_literal(*next == 't' ? "rue" : "alse"); !literal) return std::unexpected(literal.error());
  return *next == 't';
}

// Negative integers are invalid values and floating-point numbers are invalid types. For example,
// 300 with `max` 255 reports "invalid value: integer `300`" followed by the caller's `expected`
// text.
ReadResult<std::uint64_t> Reader::read_unsigned(std::uint64_t max, std::string_view expected) {
  auto next = peek_token();
  if (!next) return std::unexpected(error_at_next("EOF while parsing a value"));
  if (*next != '-' && !is_digit(*next)) return std::unexpected(invalid_type_of_next(expected));
  auto number = parse_number();
  if (!number) return std::unexpected(number.error());
  switch (number->kind) {
    case Number::unsigned_int:
      if (number->u > max) return std::unexpected(error_here(invalid_value(describe_unsigned(number->u), expected).message));
      return number->u;
    case Number::signed_int:
      return std::unexpected(error_here(invalid_value(describe_signed(number->i), expected).message));
    case Number::floating:
      break;
  }
  return std::unexpected(error_here(invalid_type(describe_float(number->f), expected).message));
}

ReadResult<std::int64_t> Reader::read_signed(std::string_view expected) {
  auto next = peek_token();
  if (!next) return std::unexpected(error_at_next("EOF while parsing a value"));
  if (*next != '-' && !is_digit(*next)) return std::unexpected(invalid_type_of_next(expected));
  auto number = parse_number();
  if (!number) return std::unexpected(number.error());
  switch (number->kind) {
    case Number::unsigned_int:
      // Integers above INT64_MAX are invalid values rather than wrapping around.
      if (number->u > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::unexpected(error_here(invalid_value(describe_unsigned(number->u), expected).message));
      }
      return static_cast<std::int64_t>(number->u);
    case Number::signed_int:
      return number->i;
    case Number::floating:
      break;
  }
  return std::unexpected(error_here(invalid_type(describe_float(number->f), expected).message));
}

ReadResult<double> Reader::read_double() {
  auto next = peek_token();
  if (!next) return std::unexpected(error_at_next("EOF while parsing a value"));
  if (*next != '-' && !is_digit(*next)) return std::unexpected(invalid_type_of_next("f64"));
  auto number = parse_number();
  if (!number) return std::unexpected(number.error());
  // Integers convert to the nearest double, so values beyond 2^53 can lose precision.
  if (number->kind == Number::unsigned_int) return static_cast<double>(number->u);
  if (number->kind == Number::signed_int) return static_cast<double>(number->i);
  return number->f;
}

// ---- containers -------------------------------------------------------------------------------

ReadResult<bool> Reader::enter(char open) {
  if (peek_token() != open) return false;
  if (--depth_left_ == 0) {
    ++depth_left_;
    return std::unexpected(error_at_next("recursion limit exceeded"));
  }
  ++index_;
  return true;
}

// The closing '}' is seen but not consumed; `end_object` consumes it. After the first key, each
// key must be preceded by a ',', and a ',' directly before '}' is reported as a trailing comma.
ReadResult<std::optional<std::string>> Reader::next_key(bool first) {
  auto next = peek_token();
  if (!next) return std::unexpected(error_at_next("EOF while parsing an object"));
  if (*next == '}') return std::optional<std::string>{};
  if (!first) {
    if (*next != ',') return std::unexpected(error_at_next("expected `,` or `}`"));
    ++index_;
    next = peek_token();
    if (!next) return std::unexpected(error_at_next("EOF while parsing a value"));
    if (*next == '}') return std::unexpected(error_at_next("trailing comma"));
  }
  // The caller must follow a returned key with `expect_colon` and then a value.
  if (*next != '"') return std::unexpected(error_at_next("key must be a string"));
  ++index_;
  auto key = parse_string_body();
  if (!key) return std::unexpected(key.error());
  return std::optional<std::string>(std::move(*key));
}

ReadStatus Reader::expect_colon() {
  auto next = peek_token();
  if (!next) return std::unexpected(error_at_next("EOF while parsing an object"));
  if (*next != ':') return std::unexpected(error_at_next("expected `:`"));
  ++index_;
  return {};
}

// Like `next_key`, this leaves ']' unconsumed for `end_array`, consumes the separating ',', and
// refuses a trailing comma.
ReadResult<bool> Reader::has_next_element(bool first) {
  auto next = peek_token();
  if (!next) return std::unexpected(error_at_next("EOF while parsing a list"));
  if (*next == ']') return false;
  if (first) return true;
  if (*next != ',') return std::unexpected(error_at_next("expected `,` or `]`"));
  ++index_;
  next = peek_token();
  if (!next) return std::unexpected(error_at_next("EOF while parsing a value"));
  if (*next == ']') return std::unexpected(error_at_next("trailing comma"));
  return true;
}

// Consumes the '}'. Any other token is reported as a trailing comma if it is ',' and as trailing
// characters otherwise.
ReadStatus Reader::end_object() {
  auto next = peek_token();
  if (!next) return std::unexpected(error_at_next("EOF while parsing an object"));
  if (*next == '}') {
    ++index_;
    return {};
  }
  if (*next == ',') return std::unexpected(error_at_next("trailing comma"));
  return std::unexpected(error_at_next("trailing characters"));
}

ReadStatus Reader::end_array() {
  auto next = peek_token();
  if (!next) return std::unexpected(error_at_next("EOF while parsing a list"));
  if (*next == ']') {
    ++index_;
    return {};
  }
  // A comma is consumed so that a following ']' is reported as a trailing comma rather than as
  // trailing characters.
  if (*next == ',') {
    ++index_;
    if (peek_token() == ']') return std::unexpected(error_at_next("trailing comma"));
  }
  return std::unexpected(error_at_next("trailing characters"));
}

// Counts the elements still left in the array by skipping them, then restores `index_`. For
// example, after 2 of "[1,2,3,4]" it reports "invalid length 4". Counting stops silently at the
// first malformed element. The error carries no position.
std::optional<ReadError> Reader::extra_elements(std::size_t read_so_far) {
  const std::size_t start = index_;
  std::size_t total = read_so_far;
  while (true) {
    auto more = has_next_element(false);
    if (!more || !*more || !skip_value()) break;
    ++total;
  }
  index_ = start;
  if (total == read_so_far) return std::nullopt;
  return invalid_length(total, "fewer elements in array");
}

ReadStatus Reader::read_sequence(const std::function<ReadStatus(Reader&)>& element) {
  auto next = peek_token();
  if (!next) return std::unexpected(error_at_next("EOF while parsing a value"));
  if (*next != '[') return std::unexpected(invalid_type_of_next("a sequence"));
  auto entered = enter('[');
  if (!entered) return std::unexpected(entered.error());
  // The loop breaks on its first error so that `leave()` still runs before the error is returned.
  // Each call of `element` must consume exactly one element.
  ReadStatus result;
  for (bool first = true;; first = false) {
    auto more = has_next_element(first);
    if (!more) {
      result = std::unexpected(more.error());
      break;
    }
    if (!*more) break;
    if (auto one = element(*this); !one) {
      result = one;
      break;
    }
  }
  leave();
  if (!result) return result;
  return end_array();
}

ReadResult<nlohmann::json> Reader::read_value() {
  auto next = peek_token();
  if (!next) return std::unexpected(error_at_next("EOF while parsing a value"));
  switch (*next) {
    case 'n': {
      ++index_;
      if (auto literal = parse_literal("ull"); !literal) return std::unexpected(literal.error());
      return nlohmann::json(nullptr);
    }
    case 't':
    case 'f': {
      // `read_bool` looks at the token again and consumes the whole literal.
      auto value = read_bool();
      if (!value) return std::unexpected(value.error());
      return nlohmann::json(*value);
    }
    case '"': {
      ++index_;
      auto text = parse_string_body();
      if (!text) return std::unexpected(text.error());
      return nlohmann::json(std::move(*text));
    }
    case '[': {
      nlohmann::json array = nlohmann::json::array();
      // The array is read by recursion, so nesting is bounded only by `depth_left_` through
      // `enter`.
      auto read = read_sequence([&array](Reader& r) -> ReadStatus {
        auto value = r.read_value();
        if (!value) return std::unexpected(value.error());
        array.push_back(std::move(*value));
        return {};
      });
      if (!read) return std::unexpected(read.error());
      return array;
    }
    case '{': {
      auto entered = enter('{');
      if (!entered) return std::unexpected(entered.error());
      nlohmann::json object = nlohmann::json::object();
      ReadStatus result;
      for (bool first = true;; first = false) {
        auto key = next_key(first);
        if (!key) {
          result = std::unexpected(key.error());
          break;
        }
        if (!*key) break;
        if (auto colon = expect_colon(); !colon) {
          result = colon;
          break;
        }
        auto value = read_value();
        if (!value) {
          result = std::unexpected(value.error());
          break;
        }
        // A repeated key overwrites the earlier value, so the last one wins.
        object[**key] = std::move(*value);
      }
      leave();
      if (!result) return std::unexpected(result.error());
      if (auto closed = end_object(); !closed) return std::unexpected(closed.error());
      return object;
    }
    default: {
      if (*next != '-' && !is_digit(*next)) return std::unexpected(error_at_next("expected value"));
      auto number = parse_number();
      if (!number) return std::unexpected(number.error());
      if (number->kind == Number::unsigned_int) return nlohmann::json(number->u);
      if (number->kind == Number::signed_int) return nlohmann::json(number->i);
      return nlohmann::json(number->f);
    }
  }
}

// Skipping keeps its own stack of open containers, so deeply nested unknown values cannot
// exhaust the thread's stack.
ReadStatus Reader::skip_value() {
  std::vector<char> open;  // '[' or '{'
  bool expect_value = true;
  while (true) {
    if (expect_value) {
      auto next = peek_token();
      if (!next) return std::unexpected(error_at_next("EOF while parsing a value"));
      switch (*next) {
        case 'n': ++index_; if (auto r = parse_literal("ull"); !r) return r; break;
        case 't': ++index_; if (auto r = parse_literal("rue"); !r) return r; break;
        case 'f': ++index_; if (auto r = parse_literal("alse"); !r) return r; break;
        case '"': ++index_; if (auto r = skip_string(); !r) return r; break;
        case '[':
        case '{': {
          ++index_;
          open.push_back(*next);
          auto inner = peek_token();
          const char close = *next == '[' ? ']' : '}';
          // An empty container is closed at once, so the code below always has at least one
          // element or member to read.
          if (inner == close) {
            ++index_;
            open.pop_back();
            break;
          }
          // For an object, the first key and its colon are consumed here, so the next pass reads
          // that member's value. For an array, the next pass reads the first element.
          if (*next == '{') {
            auto key = next_key(true);
            if (!key) return std::unexpected(key.error());
            if (auto colon = expect_colon(); !colon) return colon;
          } else if (!inner) {
            return std::unexpected(error_at_next("EOF while parsing a list"));
          }
          continue;
        }
        default:
          if (*next != '-' && !is_digit(*next)) return std::unexpected(error_at_next("expected value"));
          if (auto r = skip_number(); !r) return r;
      }
      expect_value = false;
    }
    if (open.empty()) return {};
    if (open.back() == '[') {
      auto more = has_next_element(false);
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        // The closer was left unconsumed by `has_next_element` or `next_key`. After popping it,
        // `expect_value` stays false, so the loop goes on to the separator of the enclosing
        // container.
        ++index_;
        open.pop_back();
        continue;
      }
    } else {
      auto key = next_key(false);
      if (!key) return std::unexpected(key.error());
      if (!*key) {
        ++index_;
        open.pop_back();
        continue;
      }
      if (auto colon = expect_colon(); !colon) return colon;
    }
    expect_value = true;
  }
}

// Only white space may follow the top-level value.
ReadStatus Reader::finish() {
  if (peek_token()) return std::unexpected(error_at_next("trailing characters"));
  return {};
}

}  // namespace vessmark::json
