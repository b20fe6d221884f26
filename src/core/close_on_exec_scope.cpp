#include "core/close_on_exec_scope.hpp"

#include <dlfcn.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace vessmark {
namespace {

thread_local bool marking = false;

// The definition behind ours: a sanitizer's interceptor or the C library's.
template <class Function>
Function next_definition(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// `mode` with glibc's close-on-exec flag 'e' right after its first letter, where it is always
// read (flags past the seventh letter are not); a mode too long to copy is handed on as it is.
const char* with_close_on_exec(const char* mode, char (&copy)[16]) {
  const size_t length = std::strlen(mode);
  const std::string_view flags(mode, std::strcspn(mode, ","));  // a ",ccs=" part follows them
  if (!marking || length == 0 || length + 2 > sizeof copy || flags.find('e') != std::string_view::npos) return mode;
  copy[0] = mode[0];
  copy[1] = 'e';
  std::memcpy(copy + 2, mode + 1, length);  // the rest and its terminating zero
  return copy;
}

}  // namespace

CloseOnExecScope::CloseOnExecScope() : outer_(marking) { marking = true; }

CloseOnExecScope::~CloseOnExecScope() { marking = outer_; }

}  // namespace vessmark

extern "C" {

int socket(int domain, int type, int protocol) noexcept {
  using Socket = int (*)(int, int, int);
  static const Socket system = vessmark::next_definition<Socket>("socket");
  return system(domain, vessmark::marking ? type | SOCK_CLOEXEC : type, protocol);
}

int socketpair(int domain, int type, int protocol, int ends[2]) noexcept {
  using SocketPair = int (*)(int, int, int, int*);
  static const SocketPair system = vessmark::next_definition<SocketPair>("socketpair");
  return system(domain, vessmark::marking ? type | SOCK_CLOEXEC : type, protocol, ends);
}

FILE* fopen(const char* path, const char* mode) {
  using Open = FILE* (*)(const char*, const char*);
  static const Open system = vessmark::next_definition<Open>("fopen");
  char copy[16];
  return system(path, vessmark::with_close_on_exec(mode, copy));
}

FILE* fopen64(const char* path, const char* mode) {
  using Open = FILE* (*)(const char*, const char*);
  static const Open system = vessmark::next_definition<Open>("fopen64");
  char copy[16];
  return system(path, vessmark::with_close_on_exec(mode, copy));
}

}  // extern "C"
