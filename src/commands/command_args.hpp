#pragma once
// Reading a command's payload arguments by key. Every failure is the one invalid-argument text
// "invalid args `{key}` for command `{command}`: {reason}", the reason being the missing-key text
// or the JSON reader's description of the mismatch.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_reader.hpp"
#include "core/result.hpp"

namespace vessmark {

class CommandArgs {
 public:
  // `args_json` is the payload the page passed; anything but a JSON object has no keys.
  CommandArgs(std::string command, std::string args_json);

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::uint16_t> port_number(std::string_view key) const;

  template <class T>
  Result<T> record(std::string_view key, const json::RecordSpec<T>& spec, T initial) const {
    auto value = raw(key);
    if (!value) return fail(value.error());
    auto read = json::read_record_value(*value, spec, std::move(initial));
    if (!read) return fail(invalid(key, read.error().message));
    return std::move(*read);
  }

  const std::string& command() const { return command_; }

 private:
  // The value's JSON text, or the missing-key error.
  Result<std::string> raw(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view reason) const;

  // A top-level key and where its value's text lies in `payload_`.
  struct Entry {
    std::string key;
    std::size_t begin = 0;
    std::size_t size = 0;
  };
  const Entry* find(std::string_view key) const;

  std::string command_;
  std::string payload_;
  std::vector<Entry> entries_;
};

}  // namespace vessmark
