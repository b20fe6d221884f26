// glibc's socket, socketpair, fopen and fopen64, with the close-on-exec mark added while a
// CloseOnExecScope lives on the calling thread (core/close_on_exec_scope.hpp says why). A symbol
// that the program defines is the one every library's call reaches, so only the launcher's program
// links this file (and the tests of these stand-ins): every other program keeps the C library's.
#include <dlfcn.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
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
// none, which the call below answers with ENOSYS rather than a call through a null pointer.
template <class Function>
Function next_definition(Function interceptor, const char* name) {
  if (interceptor != nullptr) return interceptor;
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Calls the definition behind ours, or fails as the C library would, with `failed` and ENOSYS.
template <class Result, class... Parameters, class... Arguments>
Result call_next(Result (*next)(Parameters...), Result failed, Arguments... arguments) {
  if (next == nullptr) {
    errno = ENOSYS;
    return failed;
  }
  return next(arguments...);
}

// glibc reads a mode's flags from its second to its seventh letter only, up to a "," (a ",ccs="
// part follows them): an 'e' further on is ignored, and so is any flag pushed past them.
constexpr std::size_t flags_read = 6;
constexpr std::string_view meaningful_flags = "+xbmc";

// `mode` with glibc's close-on-exec flag 'e' where it is read: right after the first letter. The
// flags read before it stay read: when they fill every place glibc reads, one that changes nothing
// (a repeated or an unknown letter) gives its place up. Whatever the mode's length, so no file of
// the scope is born without the mark. `mode` itself outside a scope or when it is marked already;
// null, with errno ENOMEM, when there is no memory for the copy.
const char* with_close_on_exec(const char* mode, std::string& copy) noexcept {
  const std::string_view flags(mode, std::strcspn(mode, ","));
  if (!in_close_on_exec_scope() || flags.empty()) return mode;
  const std::string_view read = flags.substr(1, flags_read);
  if (read.find('e') != std::string_view::npos) return mode;
  try {
    copy.assign(mode);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return nullptr;
  }
  if (read.size() == flags_read) {
    // Six letters without an 'e' hold a repeated or an unknown one: meaningful_flags has five.
    for (std::size_t at = 0; at < read.size(); ++at) {
      const bool repeated = read.substr(0, at).find(read[at]) != std::string_view::npos;
      if (repeated || meaningful_flags.find(read[at]) == std::string_view::npos) {
        copy.erase(1 + at, 1);
        break;
      }
    }
  }
  copy.insert(copy.begin() + 1, 'e');  // within the room that assign() made or the erase left
  return copy.c_str();
}

int socket_type(int type) { return in_close_on_exec_scope() ? type | SOCK_CLOEXEC : type; }

using Open = FILE* (*)(const char*, const char*);

FILE* open_marked(Open next, const char* path, const char* mode) {
  std::string copy;
  const char* marked = with_close_on_exec(mode, copy);
  return marked == nullptr ? nullptr : call_next(next, static_cast<FILE*>(nullptr), path, marked);
}

}  // namespace
}  // namespace vessmark

extern "C" {

int socket(int domain, int type, int protocol) noexcept {
  static const auto next = vessmark::next_definition(&__interceptor_socket, "socket");
  return vessmark::call_next(next, -1, domain, vessmark::socket_type(type), protocol);
}

int socketpair(int domain, int type, int protocol, int ends[2]) noexcept {
  static const auto next = vessmark::next_definition(&__interceptor_socketpair, "socketpair");
  return vessmark::call_next(next, -1, domain, vessmark::socket_type(type), protocol, ends);
}

FILE* fopen(const char* path, const char* mode) {
  static const auto next = vessmark::next_definition<vessmark::Open>(&__interceptor_fopen, "fopen");
  return vessmark::open_marked(next, path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  static const auto next = vessmark::next_definition<vessmark::Open>(&__interceptor_fopen64, "fopen64");
  return vessmark::open_marked(next, path, mode);
}

}  // extern "C"
