// The list of lent listening sockets that a launcher finds in its environment: whatever the text,
// the variable is gone afterwards, only a loopback listener is kept (and only when the text names
// its number), and any other descriptor keeps its flags. Input: the variable's value.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "static_server/lent_listeners.hpp"
#include "support/fuzz_support.hpp"

namespace {

constexpr const char* variable = "VESSMARK_FUZZ_LENT_LISTENERS";

struct Descriptors {
  int listener = -1;
  std::uint16_t port = 0;
  int pipe_ends[2] = {-1, -1};
  Descriptors() {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0 || ::pipe(pipe_ends) != 0) {
      std::abort();
    }
    port = ntohs(address.sin_port);
  }
};

bool names(const std::string& list, int descriptor) {
  const std::string number = std::to_string(descriptor);
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = list.find(',', start);
    const std::size_t end = comma == std::string::npos ? list.size() : comma;
    if (list.compare(start, end - start, number) == 0) return true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessmark;
  static Descriptors held;
  std::string text(fuzz::as_text(data, size));
  text = text.substr(0, text.find('\0'));
  const int pipe_flags = ::fcntl(held.pipe_ends[0], F_GETFD);
  ::setenv(variable, text.c_str(), 1);
  take_lent_listeners_from_environment(variable);
  fuzz::expect(std::getenv(variable) == nullptr, "the variable is removed", text);
  fuzz::expect(::fcntl(held.pipe_ends[0], F_GETFD) == pipe_flags, "a pipe is left alone", text);
  const auto taken = take_lent_listener(held.port);
  // Only among the first few names, which is all a launcher lends.
  if (taken) {
    fuzz::expect(*taken == held.listener && names(text, held.listener), "only a named listener is kept", text);
  }
  fuzz::expect(!take_lent_listener(held.port), "a listener is taken once", text);
  return 0;
}
