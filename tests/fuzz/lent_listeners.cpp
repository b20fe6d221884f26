// The list of lent listening sockets that a launcher finds in its environment: whatever the text,
// a loopback listener is kept only when the list names it in one of the places a launcher lends
// (and then in the first place that names it), one named further on is closed, any other
// descriptor it names ends close-on-exec, and one it does not name keeps its flags. Input: the
// list's text, given to the reader as it is (the variable it comes in is read in the unit tests).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "fixtures/loopback_listener.hpp"
#include "static_server/lent_listeners.hpp"
#include "support/fuzz_support.hpp"

namespace {

using vessmark::test::LoopbackListener;

struct Descriptors {
  std::unique_ptr<LoopbackListener> listener = std::make_unique<LoopbackListener>();
  int pipe_ends[2] = {-1, -1};
  Descriptors() {
    if (::pipe(pipe_ends) != 0) std::abort();
  }
};

// The first place whose item is `descriptor`'s number as a launcher writes it.
std::optional<std::size_t> first_place(std::string_view list, int descriptor) {
  const std::string number = std::to_string(descriptor);
  std::size_t place = 0;
  while (true) {
    const std::size_t comma = list.find(',');
    if (list.substr(0, comma) == number) return place;
    if (comma == std::string_view::npos) return std::nullopt;
    list.remove_prefix(comma + 1);
    ++place;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessmark;
  static Descriptors held;
  const std::string_view text = fuzz::as_text(data, size);
  const int listener = held.listener->fd();
  const int pipe = held.pipe_ends[0];
  // Inheritable, as lent descriptors arrive.
  fuzz::expect(::fcntl(listener, F_SETFD, 0) == 0 && ::fcntl(pipe, F_SETFD, 0) == 0, "the descriptors are there");

  take_lent_listeners(text);

  const auto pipe_place = first_place(text, pipe);
  fuzz::expect(::fcntl(pipe, F_GETFD) == (pipe_place ? FD_CLOEXEC : 0),
               "a pipe stays open, close-on-exec when named and as it was when not", text);
  const auto listener_place = first_place(text, listener);
  const int listener_flags = ::fcntl(listener, F_GETFD);
  if (!listener_place) {
    fuzz::expect(listener_flags == 0, "a listener not named is left as it was", text);
  } else if (*listener_place >= lent_listener_places) {
    fuzz::expect(listener_flags < 0, "a listener named past the places a launcher lends is closed", text);
  } else {
    fuzz::expect(listener_flags == FD_CLOEXEC, "a kept listener is close-on-exec", text);
  }
  for (std::size_t place = 0; place < lent_listener_places; ++place) {
    const auto taken = take_lent_listener(place);
    fuzz::expect(taken == (place == listener_place ? std::optional(listener) : std::nullopt),
                 "only the listener is kept, in the first place that names it", text);
  }
  fuzz::expect(kept_lent_listeners().empty(), "a listener is taken once", text);
  if (listener_flags < 0) {
    // The reader closed it: a new one for the next input.
    (void)held.listener->release();
    held.listener = std::make_unique<LoopbackListener>();
  }
  return 0;
}
