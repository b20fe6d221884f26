// glibc's socket, socketpair, fopen and fopen64, with the close-on-exec mark added while a
// CloseOnExecScope lives on the calling thread (core/close_on_exec_scope.hpp says why). A symbol
// that the program defines is the one every library's call reaches, so only the launcher's program
// links this file (and the tests of these stand-ins): every other program keeps the C library's.
#include <dlfcn.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/close_on_exec_scope.hpp"

// A sanitizer runtime linked into the program itself defines these interceptors and makes the
// plain names weak aliases of them, which the stand-ins below replace: the stand-ins then hand on
// to the interceptor, as a runtime of its own library is reached through the next definition.
extern "C" {
int __interceptor_socket(int, int, int) __attribute__((weak));
int __interceptor_socketpair(int, int, int, int*) __attribute__((weak));
FILE* __interceptor_fopen(const char*, const char*) __attribute__((weak));
FILE* __interceptor_fopen64(const char*, const char*) __attribute__((weak));
}

namespace vessmark {
namespace {

// The definition behind ours: a sanitizer's interceptor or the C library's; null when there is
// none, which each stand-in answers with ENOSYS rather than a call through a null pointer.
template <class Function>
Function next_definition(Function interceptor, const char* name) {
  if (interceptor != nullptr) return interceptor;
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// `mode` with glibc's close-on-exec flag 'e' right after its first letter, where it is always
// read (flags past the seventh letter are not); a mode too long to copy is handed on as it is.
const char* with_close_on_exec(const char* mode, char (&copy)[16]) {
  const size_t length = std::strlen(mode);
  const std::string_view flags(mode, std::strcspn(mode, ","));  // a ",ccs=" part follows them
  if (!in_close_on_exec_scope() || length == 0 || length + 2 > sizeof copy ||
      flags.find('e') != std::string_view::npos) {
    return mode;
  }
  copy[0] = mode[0];
  copy[1] = 'e';
  std::memcpy(copy + 2, mode + 1, length);  // the rest and its terminating zero
  return copy;
}

int socket_type(int type) { return in_close_on_exec_scope() ? type | SOCK_CLOEXEC : type; }

}  // namespace
}  // namespace vessmark

extern "C" {

int socket(int domain, int type, int protocol) noexcept {
  using Socket = int (*)(int, int, int);
  static const Socket system = vessmark::next_definition<Socket>(__interceptor_socket, "socket");
  if (system == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return system(domain, vessmark::socket_type(type), protocol);
}

int socketpair(int domain, int type, int protocol, int ends[2]) noexcept {
  using SocketPair = int (*)(int, int, int, int*);
  static const SocketPair system = vessmark::next_definition<SocketPair>(__interceptor_socketpair, "socketpair");
  if (system == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return system(domain, vessmark::socket_type(type), protocol, ends);
}

FILE* fopen(const char* path, const char* mode) {
  using Open = FILE* (*)(const char*, const char*);
  static const Open system = vessmark::next_definition<Open>(__interceptor_fopen, "fopen");
  if (system == nullptr) {
    errno = ENOSYS;
    return nullptr;
  }
  char copy[16];
  return system(path, vessmark::with_close_on_exec(mode, copy));
}

FILE* fopen64(const char* path, const char* mode) {
  using Open = FILE* (*)(const char*, const char*);
  static const Open system = vessmark::next_definition<Open>(__interceptor_fopen64, "fopen64");
  if (system == nullptr) {
    errno = ENOSYS;
    return nullptr;
  }
  char copy[16];
  return system(path, vessmark::with_close_on_exec(mode, copy));
}

}  // extern "C"
