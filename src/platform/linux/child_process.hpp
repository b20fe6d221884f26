#pragma once
// The end of a child process of the launcher: ending it at once when it must not run on, and
// waiting for it and reaping it, so that no ended child stays behind as a zombie and its number is
// never signalled once another process may have it. Every starter of this backend ends and reaps
// its children this way.
#include <sys/types.h>

namespace vessmark {

// Ends `child` at once, and with `group` every process of the group it leads (a helper that made a
// group of its own, so that what it started ends with it) first: the helper may not have made its
// group yet. Does not wait. Only a child not reaped yet. Any thread.
void kill_child(pid_t child, bool group = false);

// Waits until `child` has ended and reaps it, through interruptions. Once per child. Any thread.
void reap_child(pid_t child);

// kill_child, then reap_child.
void end_child(pid_t child, bool group = false);

}  // namespace vessmark
