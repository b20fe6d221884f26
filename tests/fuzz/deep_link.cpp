// `kvo` links as the launcher receives them on its command line: a link that is taken is a
// launcher link (scheme kvo, host play or open), and its world is the signed 64-bit number the
// text names. Input: the argument, then "\n--\n" and a world number text.
#include <charconv>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "app/deep_links.hpp"
#include "shell/fake_shell.hpp"
#include "support/fuzz_support.hpp"

namespace {

// The standard library's reading of an optional sign and decimal digits.
std::optional<std::int64_t> reference_number(std::string_view text) {
  std::string digits;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    if (text.front() == '-') digits = "-";
    text.remove_prefix(1);
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  digits += text;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessmark;
  const auto parts = fuzz::split_parts(fuzz::as_text(data, size), 2);
  const auto links = current_deep_links({"vessmark-launcher", std::string(parts[0])});
  for (const Url& link : links) {
    auto parsed = parse_deep_link(link);
    if (!parsed) continue;
    fuzz::expect(link.scheme() == "kvo", "a launcher link has the scheme kvo", link.text());
    fuzz::expect(parsed->action == "play" || parsed->action == "open", "a launcher link plays or opens", link.text());
    const auto event = nlohmann::json::parse(write_deep_link_json(*parsed), nullptr, false);
    fuzz::expect(event.is_object() && event["action"] == parsed->action &&
                     (parsed->world ? event["world"] == *parsed->world : event["world"].is_null()),
                 "the deep-link event carries the link", link.text());
  }
  // Handed over by a later launch, the link travels as the new-link event and arrives as the
  // same link.
  FakeShell shell;
  AppState state;
  listen_deep_link_events(shell, state);
  on_second_instance(shell, state, {"vessmark-launcher", std::string(parts[0])});
  const std::optional<DeepLink> direct = links.empty() ? std::nullopt : parse_deep_link(links.front());
  fuzz::expect(state.pending_deep_link.get() == direct, "a handed-over link is handled as a start-up link", parts[0]);
  fuzz::expect(parse_world_number(parts[1]) == reference_number(parts[1]), "a world number reads as the standard reads it",
               parts[1]);
  return 0;
}
