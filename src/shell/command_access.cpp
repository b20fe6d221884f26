/*
 * Decides whether a page may call a command, and whether a page gets the command channel at all,
 * by matching the page's origin and window label against the grants of an access table.
 * command_allowed checks denials, then allowances, then falls back to local program commands when
 * the table leaves them unchecked. page_has_grants asks the same origin-and-window question
 * without a command name. The two check builders wrap these so the game servers' ports are fetched
 * at each call. The remaining functions build refusal texts and count a call's size in UTF-16
 * units without decoding it.
 */
#include "shell/command_access.hpp"

#include <algorithm>

namespace vessmark {
namespace {

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::ranges::any_of(patterns, [&](const std::string& pattern) { return wildcard_matches(pattern, label); });
}

bool fits(const CommandGrant& grant, const CallingPage& page, const GameServerPorts& ports) {
  // A grant with a remote part fits only pages off the application origin whose address its
  // pattern accepts; one without fits only local pages, so no single grant covers both.
  const bool origin = grant.remote ? !page.local && grant.remote->matches(page.url, ports) : page.local;
  return origin && (any_matches(grant.webview_patterns, page.window) || any_matches(grant.window_patterns, page.window));
}

bool fits(const CommandGrant& grant, const CommandCall& call, const GameServerPorts& ports) {
  return fits(grant, CallingPage{call.window, call.url, call.local}, ports);
}

// A name with no entry in the map fits nothing.
bool any_fits(const auto& map, const CommandCall& call, const GameServerPorts& ports) {
  const auto grants = map.find(call.name);
  return grants != map.end() &&
         std::ranges::any_of(grants->second, [&](const CommandGrant& grant) { return fits(grant, call, ports); });
}

}  // namespace

bool command_allowed(const AccessTable& table, const CommandCall& call, const GameServerPorts& ports) {
  // Denials come first, so a call that fits both a denial and an allowance is refused.
  if (any_fits(table.denied, call, ports)) return false;
  if (any_fits(table.allowed, call, ports)) return true;
  // Names beginning "plugin:" need an explicit allowance even from a local page.
  const bool shell_command = call.name.starts_with("plugin:");
  return !shell_command && !table.checks_own_commands && call.local;
}

AccessCheck access_table_check(const AccessTable& table, std::function<GameServerPorts()> ports) {
  // The table is captured by reference; an empty ports function yields default-constructed ports.
  return [&table, ports = std::move(ports)](const CommandCall& call) {
    return command_allowed(table, call, ports ? ports() : GameServerPorts{});
  };
}

bool page_has_grants(const AccessTable& table, const CallingPage& page, const GameServerPorts& ports) {
  if (page.local && !table.checks_own_commands) return true;
  return std::ranges::any_of(table.allowed, [&](const auto& entry) {
    return std::ranges::any_of(entry.second, [&](const CommandGrant& grant) { return fits(grant, page, ports); });
  });
}

PageCheck access_table_page_check(const AccessTable& table, std::function<GameServerPorts()> ports) {
  return [&table, ports = std::move(ports)](const CallingPage& page) {
    return page_has_grants(table, page, ports ? ports() : GameServerPorts{});
  };
}

bool default_command_access(const CommandCall& call) { return call.window == "main" && call.local; }

std::string command_refused_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

std::string command_name_too_long_text(std::string_view name) {
  constexpr std::size_t shown = 64;
  // Example: for a 100-byte name whose byte at index 64 continues a two-byte character, cut falls
  // back to 63, so 63 bytes and "..." are shown.
  std::size_t cut = std::min(name.size(), shown);
  // Back to the start of a character: a byte 10xxxxxx continues the one before it.
  if (cut < name.size()) {
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  }
  return command_refused_text(std::string(name.substr(0, cut)) + "...");
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::size_t command_message_units(std::string_view name, std::string_view args) {
  std::size_t units = 0;
  // Example: "é" (two bytes) adds 1 and a four-byte character (lead byte 0xF0 or above) adds 2.
  for (const std::string_view text : {name, args}) {
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      // One unit per character, two for one beyond the Basic Multilingual Plane (a four-byte
      // sequence); continuation bytes add nothing.
      if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
    }
  }
  return units;
}

}  // namespace vessmark
