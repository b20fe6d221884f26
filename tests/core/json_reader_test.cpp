/*
 * Tests a reader that fills a record from JSON text using a RecordSpec, a list of fields, each
 * required, optional or defaulted. The text may be an object keyed by field name or an array read
 * in field order. Failures must give an exact message ending in a line and column, and deep
 * nesting must give an error, not a crash. Helpers that describe floats and quote strings for
 * those messages are checked too.
 */
#include "core/json_reader.hpp"

#include <gtest/gtest.h>

namespace vessmark::json {
namespace {

// A small record with one field of each presence, enough to show the reader's rules.
struct Sample {
  std::string name;
  // May be absent or null in an object; it then stays empty.
  std::optional<std::string> note;
  // The 7 is the value a defaulted field keeps when the text does not give it.
  std::uint32_t count = 7;
  static const RecordSpec<Sample>& json_spec() {
    // A function-local static, so every read shares one spec, built on first use.
    static const RecordSpec<Sample> spec{"Sample",
                                         {field("name", &Sample::name, Presence::required),
                                          field("note", &Sample::note, Presence::optional),
                                          field("count", &Sample::count, Presence::defaulted)}};
    return spec;
  }
};

std::string error_of(std::string_view text) {
  // Returns "ok" on success, so one string comparison covers both outcomes.
  auto read = read_record_text(text, Sample::json_spec());
  return read ? "ok" : read.error().text();
}

TEST(JsonReader, RefusesWithExactTextsAndPositions) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Columns count from 1; for the duplicate case, `{"name":"a","name"` is 18 characters, so the
  // error points at the second key's closing quote. A missing field is reported at the closing
  // brace, here column 12 of 12.
  const Case cases[] = {
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      {R"({"note":"x"})", "missing field `name` at line 1 column 12"},
      {"{\n  \"note\": null\n}", "missing field `name` at line 3 column 1"},
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 22"},
      {R"({"name":"a","count":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
      {R"({"name":"a","count":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 23"},
      {R"({"name":"a","count":1e3})", "invalid type: floating point `1000.0`, expected u32 at line 1 column 23"},
      {R"({"name":"a","count":"3"})", "invalid type: string \"3\", expected u32 at line 1 column 23"},
      {R"({"name":"a","count":[]})", "invalid type: sequence, expected u32 at line 1 column 20"},
      {R"({"name":"a"} x)", "trailing characters at line 1 column 14"},
      {R"({"name":"a",})", "trailing comma at line 1 column 13"},
      {R"(["a"])", "invalid length 1, expected struct Sample with 3 elements at line 1 column 5"},
      {R"([])", "invalid length 0, expected struct Sample with 3 elements at line 1 column 2"},
      {R"(["a",null,1,2])", "trailing characters at line 1 column 13"},
      {"\xEF\xBB\xBF{\"name\":\"a\"}", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"("a")", "invalid type: string \"a\", expected struct Sample at line 1 column 3"},
      {R"(true)", "invalid type: boolean `true`, expected struct Sample at line 1 column 4"},
      {R"({"name":"a\q"})", "invalid escape at line 1 column 12"},
      {"{\"name\":\"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 10"},
      {R"({"name":"a" "x":1})", "expected `,` or `}` at line 1 column 13"},
      {R"({"name" "a"})", "expected `:` at line 1 column 9"},
      {R"({"name":"a","x":[1,{"y":[}]]})", "expected value at line 1 column 26"},
      {R"({"name":"a","x":tru})", "expected ident at line 1 column 20"},
      {R"({"name":"a","count":01})", "invalid number at line 1 column 22"},
  };
  // Streaming the input text makes a failure name its own case.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(JsonReader, ReadsBothFormsSkippingUnknownKeys) {
  auto object = read_record_text(R"( {"x":{"deep":[1,{"a":null}],"s":"\"}"}, "name":"n\u00e9\ud83d\ude00", "count":3} )",
                                 Sample::json_spec());
  ASSERT_TRUE(object) << object.error().text();
  EXPECT_EQ(object->name, "n\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(object->note, std::nullopt);
  EXPECT_EQ(object->count, 3u);

  // In array form, two elements are enough here, one is refused and four are too many.
  auto array = read_record_text(R"(["n","a note"])", Sample::json_spec());
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(array->note, "a note");
  EXPECT_EQ(array->count, 7u);  // the default stays when the array ends early
}

TEST(JsonReader, DeepNestingIsAnErrorNotACrash) {
  // Skipping an unknown field's value takes 100000 levels of nesting, while reading a value
  // refuses 1000.
  const std::string deep_skip = R"({"name":"a","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_EQ(error_of(deep_skip), "ok");

  const std::string deep_value = std::string(1000, '[') + std::string(1000, ']');
  // Reader is used directly here, so the error is its message without a position.
  Reader reader(deep_value);
  auto value = reader.read_value();
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().message, "recursion limit exceeded");
}

TEST(JsonReader, DescribesFloatsWithShortestDigits) {
  // Whole values keep a ".0", and very large or small ones use exponent form; the same form shows
  // 1e3 as `1000.0` in the error table.
  EXPECT_EQ(describe_float(1.0), "floating point `1.0`");
  EXPECT_EQ(describe_float(-0.0), "floating point `-0.0`");
  EXPECT_EQ(describe_float(0.001), "floating point `0.001`");
  EXPECT_EQ(describe_float(1e16), "floating point `1e16`");
  EXPECT_EQ(describe_float(1.8446744073709552e19), "floating point `1.8446744073709552e19`");
  EXPECT_EQ(describe_float(1.5e-7), "floating point `1.5e-7`");
}

TEST(JsonReader, QuotesLikeADebugString) {
  EXPECT_EQ(debug_quoted("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u{1}\"");
  EXPECT_EQ(debug_quoted("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
}

}  // namespace
}  // namespace vessmark::json
