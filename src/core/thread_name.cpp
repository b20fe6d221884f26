/*
 * Names the calling thread, cut to 15 bytes in a zeroed buffer that keeps the name
 * null-terminated.
 */
#include "core/thread_name.hpp"

#include <pthread.h>

#include <cstring>

namespace vessmark {

void name_this_thread(const char* name) {
  char cut[16] = {};
  std::strncpy(cut, name, sizeof cut - 1);
  pthread_setname_np(pthread_self(), cut);
}

}  // namespace vessmark
