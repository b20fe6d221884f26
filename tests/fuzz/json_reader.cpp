// The strict record reader against nlohmann-json: both must agree on which texts are well-formed
// JSON and, where both read one, on its value. The strict rules the reader adds on purpose are the
// only allowed differences: a byte-order mark is not white space, and containers nest at most 127
// deep. (nlohmann-json also ends its input at a NUL byte, which the reader takes for what it is.) Skipping a value must accept exactly what reading it accepts (it has no depth limit, being
// iterative), and a record read from any text must end in a value or an error.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_reader.hpp"
#include "support/fuzz_support.hpp"

namespace {

using namespace vessmark;

struct Inner {
  std::uint16_t port = 0;
  std::optional<std::string> name;
  static const json::RecordSpec<Inner>& json_spec() {
    static const json::RecordSpec<Inner> spec{"Inner",
                                              {json::field("port", &Inner::port),
                                               json::field("name", &Inner::name, json::Presence::optional)}};
    return spec;
  }
};

struct Outer {
  std::string text;
  bool flag = false;
  std::int64_t number = 0;
  double ratio = 0;
  std::vector<Inner> inner;
  nlohmann::json free;
  std::uint32_t count = 7;
  static const json::RecordSpec<Outer>& json_spec() {
    static const json::RecordSpec<Outer> spec{
        "Outer",
        {json::field("text", &Outer::text), json::field("flag", &Outer::flag),
         json::field("number", &Outer::number, json::Presence::optional),
         json::field("ratio", &Outer::ratio, json::Presence::defaulted),
         json::field("inner", &Outer::inner, json::Presence::defaulted),
         json::field("free", &Outer::free, json::Presence::defaulted),
         json::field("count", &Outer::count, json::Presence::defaulted)}};
    return spec;
  }
};

bool starts_with_bom(std::string_view text) { return text.substr(0, 3) == "\xEF\xBB\xBF"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  json::Reader reader(text);
  auto value = reader.read_value();
  json::ReadStatus read = value ? reader.finish() : json::ReadStatus(std::unexpected(value.error()));

  json::Reader skipper(text);
  json::ReadStatus skipped = skipper.skip_value();
  if (skipped) skipped = skipper.finish();

  const bool too_deep = !read && read.error().message == "recursion limit exceeded";
  if (!too_deep) fuzz::expect(read.has_value() == skipped.has_value(), "skipping accepts what reading accepts");

  const bool library = nlohmann::json::accept(text);
  if (read) {
    fuzz::expect(library, "nlohmann-json accepts what the reader accepts");
    const auto parsed = nlohmann::json::parse(text);
    fuzz::expect(parsed == *value, "both read the same value", parsed.dump());
  } else if (library) {
    const bool has_nul = text.find('\0') != std::string_view::npos;
    fuzz::expect(too_deep || starts_with_bom(text) || has_nul, "the reader refuses only by its documented strict rules",
                 read.error().text());
  }

  auto record = json::read_record_text(text, Outer::json_spec());
  if (!record) fuzz::expect(!record.error().message.empty(), "a refused record says why");
  auto as_value = json::read_record_value(text, Outer::json_spec());
  if (!as_value) fuzz::expect(as_value.error().line == 0, "a command argument's error has no position");
  return 0;
}
