#pragma once
// A line of /proc/{pid}/stat. The program's name, the second field, sits in parentheses and is
// chosen by the process itself (any user's process): it may hold blanks, parentheses and digits of
// its own, so the fields are counted from the last ')'.
#include <sys/types.h>

#include <optional>
#include <string_view>

namespace vessmark {

struct ProcStat {
  char state = 0;
  pid_t parent = 0;
  unsigned long flags = 0;
  long long times = 0;  // utime + stime + cutime + cstime, in the system's ticks
};

// The fields of `line`, or nothing when it is no stat line. Any thread.
std::optional<ProcStat> parse_proc_stat(std::string_view line);

}  // namespace vessmark
