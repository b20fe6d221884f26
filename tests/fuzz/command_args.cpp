// A page command's arguments, as the dispatcher hands them to a command body: the top level taken
// apart once, each value read when asked for, and the records of set_config, save_profile and
// launch_game read from their keys. Where nlohmann-json reads the same text as one object, a
// key's text and flag come out as it reads them (the last of a duplicated key, as JSON.parse does).
#include <cstdint>

#include <nlohmann/json.hpp>

#include "app/launcher_config.hpp"
#include "commands/command_args.hpp"
#include "commands/launch_request.hpp"
#include "commands/profiles.hpp"
#include "support/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessmark;
  const std::string_view text = fuzz::as_text(data, size);
  const CommandArgs args("fuzz_command", std::string(text));

  for (const char* key : {"key", "url", "id", "world"}) {
    (void)args.text(key);
    (void)args.optional_text(key);
    (void)args.boolean(key);
    (void)args.port_number(key);
  }
  (void)args.record("config", LauncherConfig::json_spec(), default_launcher_config());
  (void)args.record("profile", Profile::json_spec(), Profile{});
  (void)args.record("request", LaunchRequest::json_spec(), LaunchRequest{});

  json::Reader strict(text);
  if (!strict.read_value() || !strict.finish()) return 0;
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_object()) return 0;
  for (const auto& [key, value] : parsed.items()) {
    auto read_text = args.text(key);
    fuzz::expect(read_text.has_value() == value.is_string(), "a key's text is read exactly when it is a string", key);
    if (read_text) fuzz::expect(*read_text == value.get<std::string>(), "a key's text is the text JSON reads", key);
    auto flag = args.boolean(key);
    fuzz::expect(flag.has_value() == value.is_boolean(), "a key's flag is read exactly when it is a boolean", key);
    if (flag) fuzz::expect(*flag == value.get<bool>(), "a key's flag is the flag JSON reads", key);
    auto port = args.port_number(key);
    if (port) fuzz::expect(value.is_number_integer() && value == *port, "a port is the number JSON reads", key);
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 65535) {
      fuzz::expect(port.has_value(), "a number up to 65535 is a port", key);
    }
  }
  return 0;
}
