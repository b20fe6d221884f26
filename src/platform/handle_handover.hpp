#pragma once
// Handing open handles on to another program, and taking those handed to this one. A launcher lends
// the listening sockets of its servers to the launcher that takes its place, whether it starts that
// one beside itself (platform/reporting_program.hpp) or runs it in its own place (here), and names
// them in that program's environment. The receiver reads the names by one rule, takes only what is
// named as a launcher names it, and keeps every handle named to it from the programs it starts.
// The build picks the system's backend (platform/linux/exec_handover.cpp on Linux).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace vessmark {

// Listening sockets that a program gets from this process, and how it finds them: `variable` in
// its environment names them, in the text that `naming` makes of the numbers the program finds
// them under, in the same order. A negative number stands for none; `naming` gets -1 for it.
// This process keeps its own copies.
struct LentSockets {
  std::span<const int> sockets;
  const char* variable = nullptr;
  std::function<std::string(std::span<const int> numbers)> naming;
};

// A number that a launcher handed on in another's environment (a handle, a process), as read.
// A launcher writes decimal digits alone, without a leading zero ("5"): that is `plain`. The same
// number spelled otherwise (blanks around it, a "+" or zeros before it: " 5", "+5", "05") names it
// too, so that the receiver knows which handle it is meant to keep from the programs it starts,
// but is not plain, and nothing is taken on its word. Anything else names nothing ("-5", "5x", "",
// a number past 2^63).
struct NamedNumber {
  std::int64_t value = 0;
  bool plain = false;
};
std::optional<NamedNumber> read_named_number(std::string_view text);

// The handle a text names, by the same rule. Standard input, output and error (0 to 2) are never
// handed on: a text naming one of them names nothing. Any thread.
struct NamedHandle {
  int handle = -1;
  bool plain = false;
};
std::optional<NamedHandle> read_named_handle(std::string_view text);

// Keeps the open handle `handle` from every program this process starts from now on; it stays open
// here. Fails with the system's text when `handle` names nothing open. Any thread.
Status keep_from_started_programs(int handle);

// Runs `arguments` (the program, a path, first) in this process's place, with `lent` open in it
// and named in its environment; everything else of this process that closes at such a start
// closes. Returns only when it cannot be done, with the system's text, leaving this process as it
// was. Main thread, with no other thread that must finish its work.
Status replace_this_process(const std::vector<std::string>& arguments, const LentSockets& lent = {});

}  // namespace vessmark
