// The list of lent listening sockets that a launcher finds in its environment: whatever the text,
// a loopback listener is kept only when the list names it as a launcher names it (its plain number)
// in one of the places a launcher lends (and then in the first place that does), one named so
// further on is closed, any other descriptor it names in any spelling (blanks, a sign, leading
// zeros) ends close-on-exec, and one it does not name keeps its flags. Input: the list's text,
// given to the reader as it is (the variable it comes in is read in the unit tests).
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

// Whether `item` names `descriptor` in any spelling: its digits, with blanks around them and a "+"
// or zeros before them.
bool names(std::string_view item, int descriptor) {
  constexpr std::string_view blanks = " \t\n\v\f\r";
  while (!item.empty() && blanks.find(item.front()) != std::string_view::npos) item.remove_prefix(1);
  while (!item.empty() && blanks.find(item.back()) != std::string_view::npos) item.remove_suffix(1);
  if (item.starts_with('+')) item.remove_prefix(1);
  if (item.empty() || item.find_first_not_of("0123456789") != std::string_view::npos) return false;
  while (item.size() > 1 && item.front() == '0') item.remove_prefix(1);
  return item == std::to_string(descriptor);
}

// The first place whose item names `descriptor`: as a launcher writes it (`plain`), or in any
// spelling.
std::optional<std::size_t> first_place(std::string_view list, int descriptor, bool plain) {
  const std::string number = std::to_string(descriptor);
  std::size_t place = 0;
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    if (plain ? item == number : names(item, descriptor)) return place;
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

  const auto pipe_place = first_place(text, pipe, false);
  fuzz::expect(::fcntl(pipe, F_GETFD) == (pipe_place ? FD_CLOEXEC : 0),
               "a pipe stays open, close-on-exec when named in any spelling and as it was when not", text);
  const auto listener_place = first_place(text, listener, true);
  const int listener_flags = ::fcntl(listener, F_GETFD);
  if (!listener_place) {
    fuzz::expect(listener_flags == (first_place(text, listener, false) ? FD_CLOEXEC : 0),
                 "a listener not named as a launcher names it is not taken, and close-on-exec when named", text);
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
