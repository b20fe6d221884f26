#pragma once
// Thread names, as debuggers, crash lines and /proc/self/task/*/comm show them. Every thread the
// launcher starts names itself first thing, so that none carries the process's name: on Linux that
// is the main thread's alone, and the one ps, top and pgrep find the program by.
namespace vessmark {

// Names the calling thread (at most 15 bytes are kept). Any thread but the main one.
void name_this_thread(const char* name);

}  // namespace vessmark
