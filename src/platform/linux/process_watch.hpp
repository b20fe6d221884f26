#pragma once
// What Linux tells of another process of this user while it starts, read from /proc and a pidfd:
// whether it still works, whether it has begun to end, the program it runs, and a descriptor that
// tells when it has ended. The Linux backend of platform/reporting_program.hpp rests on these.
#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "core/file_descriptor.hpp"

namespace vessmark {

// The processor time that `pid` and every process below it have used so far, the children they
// have waited for included, in the system's ticks; -1 when `pid` cannot be read. A program started
// through a wrapper (a script that starts the real one) works in a child: that work counts too.
// Any thread.
long long processor_time_with_descendants(pid_t pid);

// Whether `pid` has begun to end (it no longer runs any code of its own). Any thread.
bool process_is_ending(pid_t pid);

// The program file that `pid` runs now, when the system tells it: a file whose folder was renamed
// meanwhile gives its new path; a removed one its last path. Any thread.
std::optional<std::filesystem::path> process_program(pid_t pid);

// A descriptor that becomes readable once `pid` has ended, for poll(); none where the system has
// none, and the caller then looks for the end itself. Take it while `pid` surely names the process
// meant (before it could have ended and its number gone to another one). Any thread.
FileDescriptor watch_process_end(pid_t pid);

}  // namespace vessmark
