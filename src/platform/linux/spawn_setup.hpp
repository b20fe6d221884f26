#pragma once
// The attributes and file actions of one posix_spawn call, freed on every path out of the caller,
// and what every program the launcher starts gets: standard input from /dev/null and the default
// handling of every signal, with none blocked.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

namespace vessmark {

struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Adds /dev/null as standard input and the plain signal state; 0 or the error number. The caller
// adds which descriptors the program keeps.
inline int prepare_plain_child(SpawnSetup& setup) {
  if (int error = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0)) return error;
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // The launcher ignores these two; an ignored signal would stay ignored in the program.
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  if (int error = posix_spawnattr_setsigmask(&setup.attributes, &none)) return error;
  if (int error = posix_spawnattr_setsigdefault(&setup.attributes, &defaults)) return error;
  return posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

}  // namespace vessmark
