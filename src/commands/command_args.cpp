#include "commands/command_args.hpp"

namespace vessmark {

// Only the top level is taken apart here; each value is read from its own text when a body asks
// for it. Skipping a value keeps its own stack, so an argument nested however deeply costs heap,
// never the thread's stack, and a body that reads it meets the reader's depth limit as an error.
CommandArgs::CommandArgs(std::string command, std::string args_json)
    : command_(std::move(command)), payload_(std::move(args_json)) {
  json::Reader reader(payload_);
  auto entered = reader.enter('{');
  if (!entered || !*entered) return;
  std::vector<Entry> entries;
  for (bool first = true;; first = false) {
    auto key = reader.next_key(first);
    if (!key) return;
    if (!*key) break;
    if (!reader.expect_colon()) return;
    reader.peek_token();  // the value's text starts after white space
    const std::size_t begin = reader.offset();
    if (!reader.skip_value()) return;
    entries.push_back(Entry{std::move(**key), begin, reader.offset() - begin});
  }
  if (!reader.end_object() || !reader.finish()) return;
  entries_ = std::move(entries);
}

const CommandArgs::Entry* CommandArgs::find(std::string_view key) const {
  // A key given twice means its last value, as JSON.parse reads it.
  for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
    if (entry->key == key) return &*entry;
  }
  return nullptr;
}

std::string CommandArgs::invalid(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason);
}

Result<std::string> CommandArgs::raw(std::string_view key) const {
  const Entry* found = find(key);
  if (!found) return fail(invalid(key, "command " + command_ + " missing required key " + std::string(key)));
  return payload_.substr(found->begin, found->size);
}

namespace {
template <class V, class F>
Result<V> read_with(const Result<std::string>& raw, F&& read, const std::function<std::string(std::string_view)>& invalid) {
  if (!raw) return fail(raw.error());
  json::Reader reader = json::Reader::for_value(*raw);
  auto value = read(reader);
  if (!value) return fail(invalid(value.error().message));
  return *value;
}
}  // namespace

Result<std::string> CommandArgs::text(std::string_view key) const {
  return read_with<std::string>(raw(key), [](json::Reader& r) { return r.read_string(); },
                                [&](std::string_view reason) { return invalid(key, reason); });
}

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
  if (!find(key)) return std::optional<std::string>{};
  return read_with<std::optional<std::string>>(
      raw(key),
      [](json::Reader& r) -> json::ReadResult<std::optional<std::string>> {
        std::optional<std::string> value;
        if (auto read = json::read_into(r, value); !read) return std::unexpected(read.error());
        return value;
      },
      [&](std::string_view reason) { return invalid(key, reason); });
}

Result<bool> CommandArgs::boolean(std::string_view key) const {
  return read_with<bool>(raw(key), [](json::Reader& r) { return r.read_bool(); },
                         [&](std::string_view reason) { return invalid(key, reason); });
}

Result<std::uint16_t> CommandArgs::port_number(std::string_view key) const {
  return read_with<std::uint16_t>(
      raw(key),
      [](json::Reader& r) -> json::ReadResult<std::uint16_t> {
        auto value = r.read_unsigned(UINT16_MAX, "u16");
        if (!value) return std::unexpected(value.error());
        return static_cast<std::uint16_t>(*value);
      },
      [&](std::string_view reason) { return invalid(key, reason); });
}

}  // namespace vessmark
