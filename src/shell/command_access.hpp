#pragma once
// The shell's access check of page calls: every call is tested against the access table of the
// application context before anything reads its arguments or runs a handler.
#include "context/access_table.hpp"
#include "shell/shell.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vessmark {

// Whether the call fits a grant of the table. A call fits a grant when the grant's origin fits (a
// local grant a page of the application origin; a remote grant any other page whose full address
// its pattern accepts) and one of its window or web-view patterns matches the calling window's
// label (each window has one web view, labelled as the window). A fitting denial refuses; with no
// fitting allowance the call is refused, except a local call of a program command while the table
// leaves program commands unchecked. `ports` are the game servers' ports now. Any thread.
bool command_allowed(const AccessTable& table, const CommandCall& call, const GameServerPorts& ports);

// The shell's check over `table`, asking `ports` for the game servers' ports at each call. The
// table must outlive the shell. Any thread.
AccessCheck access_table_check(const AccessTable& table, std::function<GameServerPorts()> ports);

// Whether some grant of the table admits the page at all: the origin of an allowed grant fits it
// and one of the grant's patterns matches its window; a local page also when the table leaves
// program commands unchecked. Only such a page is given the command channel. Any thread.
bool page_has_grants(const AccessTable& table, const CallingPage& page, const GameServerPorts& ports);

// The shell's page check over `table`, as access_table_check. Any thread.
PageCheck access_table_page_check(const AccessTable& table, std::function<GameServerPorts()> ports);

// Where no table is set: only pages of the window labelled "main" that the application's asset
// scheme serves. Any thread.
bool default_command_access(const CommandCall& call);

// "Command {name} not allowed by ACL", the name exactly as the page sent it. Any thread.
std::string command_refused_text(std::string_view name);

// "Command {name} not found": the answer when no handler is set. Any thread.
std::string command_not_found_text(std::string_view name);

// No command name comes near this many bytes. A longer name is refused by the shell before
// anything else reads it, so a page cannot make the main thread, which runs every window, copy,
// format and escape a name of any size.
inline constexpr std::size_t command_name_limit = 256;
// Whether the shell refuses `name` for its length alone. Any thread.
inline bool command_name_too_long(std::string_view name) { return name.size() > command_name_limit; }
// The refusal of such a name: command_refused_text of its first whole UTF-8 characters within
// 64 bytes, followed by "...". Its cost does not depend on the name's length. Any thread.
std::string command_name_too_long_text(std::string_view name);

// The most that one call may carry, its name and its arguments' JSON text together, counted in
// UTF-16 code units: the length a page's script sees, and one the shell learns without reading the
// texts. Every window runs on the one main thread, so a call of any size would hold up the calls
// of every page while it is taken in, parsed and copied; no command needs anywhere near this much
// (the largest, a settings record or a profile, is a few kilobytes, and a record file over 1 MiB
// would not be read back). A larger call is refused before anything reads it, at a cost that does
// not grow with it.
inline constexpr std::size_t command_message_limit = std::size_t{1} << 20;
inline bool command_message_too_large(std::size_t units) { return units > command_message_limit; }
inline constexpr const char* command_message_too_large_text = "the command's arguments are too large";
// The UTF-16 code units of a call's name and arguments given as UTF-8, for a caller that holds the
// texts already (a test's page). Any thread.
std::size_t command_message_units(std::string_view name, std::string_view args);

}  // namespace vessmark
