#include "commands/command_args.hpp"

namespace vessmark {

CommandArgs::CommandArgs(std::string command, std::string_view args_json)
    : command_(std::move(command)), payload_(nlohmann::json::parse(args_json, nullptr, false)) {}

std::string CommandArgs::invalid(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason);
}

Result<std::string> CommandArgs::raw(std::string_view key) const {
  if (!payload_.is_object()) return fail(invalid(key, "command " + command_ + " missing required key " + std::string(key)));
  auto found = payload_.find(key);
  if (found == payload_.end()) {
    return fail(invalid(key, "command " + command_ + " missing required key " + std::string(key)));
  }
  return found->dump();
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
  if (!payload_.is_object() || !payload_.contains(key)) return std::optional<std::string>{};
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
