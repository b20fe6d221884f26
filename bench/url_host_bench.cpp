// Parses web addresses whose hosts hold 100,000 and 400,000 labels of one kind (ASCII, non-ASCII,
// mapped full stops, punycode, right to left, percent-encoded, combining marks) and prints the time
// of each, its ratio to an ASCII host of the same length, the ratio of the long host to the short
// one (4 when parsing is linear), and the bytes one parse of the long host asks of the allocator
// over the sizes of the address and of its written form. Then the same for addresses long in one
// other part (path, query, fragment, user information, port, scheme, a host refused late), of
// 100,000 and 400,000 pieces; not a test. Goals, printed under each table's head: long / short
// about 4, as parsing is linear (fresh memory from the allocator costs page faults on top, more on
// some machines), and at most 4 bytes asked of the allocator per byte of the address and of its
// written form (the test UrlAllocations.* holds that).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "core/url.hpp"
#include "fixtures/allocations/counted_allocations.hpp"

namespace {

std::string repeated(std::string_view unit, std::size_t count) {
  std::string text;
  text.reserve(unit.size() * count);
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

std::string host_of(std::string_view unit, std::size_t labels) { return repeated(unit, labels) + "de"; }

// Seconds for the best of three parses, and whether the address parsed.
std::pair<double, bool> best_seconds(const std::string& address) {
  double best = 1e30;
  bool parsed = false;
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    parsed = vessmark::Url::parse(address).has_value();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return {best, parsed};
}

// The bytes one parse asks for, over the address's size and its written form's (0 when refused).
double bytes_per_size(const std::string& address) {
  vessmark::test::start_counting_allocations();
  auto url = vessmark::Url::parse(address);
  const std::size_t bytes_asked = vessmark::test::stop_counting_allocations();
  const std::size_t written = url ? url->text().size() : 0;
  return static_cast<double>(bytes_asked) / static_cast<double>(address.size() + written);
}

}  // namespace

int main() {
  struct Kind {
    const char* name;
    std::string unit;
  };
  const Kind kinds[] = {
      {"ASCII          \"a.\"", "a."},
      {"non-ASCII      \"\xC3\xBC.\"", "\xC3\xBC."},
      {"mapped stop    \"\xC3\xBC\xE3\x80\x82\"", "\xC3\xBC\xE3\x80\x82"},
      {"punycode       \"xn--tda.\"", "xn--tda."},
      {"right to left  \"\xD7\x90.\"", "\xD7\x90."},
      {"percent-coded  \"%C3%BC.\"", "%C3%BC."},
      {"one label      \"\xC3\xBC\" (refused)", "\xC3\xBC"},
      {"marks          (refused)", "\xCC\x81\xCC\xA7"},
  };
  std::printf("%-28s %10s %10s %8s %8s %8s %12s\n", "host of 100,000 / 400,000", "short s", "long s", "long/sh",
              "/ASCII", "parsed", "bytes/(i+o)");
  std::printf("%-28s %10s %10s %8s %8s %8s %12s\n", "goal", "", "", "~4", "", "", "<= 4");
  double ascii_long = 0;
  for (const Kind& kind : kinds) {
    const auto [short_seconds, short_parsed] = best_seconds("http://" + host_of(kind.unit, 100'000) + "/");
    const std::string long_host = host_of(kind.unit, 400'000);
    const std::string long_address = "http://" + long_host + "/";
    const auto [long_seconds, long_parsed] = best_seconds(long_address);
    // The ASCII host of the same length as this kind's long host.
    const double ascii = best_seconds("http://" + std::string(long_host.size() - 2, 'a') + ".de/").first;
    if (ascii_long == 0) ascii_long = long_seconds;
    std::printf("%-28s %10.4f %10.4f %8.2f %8.2f %8s %12.2f\n", kind.name, short_seconds, long_seconds,
                long_seconds / short_seconds, long_seconds / ascii, long_parsed && short_parsed ? "yes" : "no",
                bytes_per_size(long_address));
  }

  struct Part {
    const char* name;
    std::string (*address)(std::size_t pieces);
  };
  const Part parts[] = {
      {"path \"a/\"", [](std::size_t n) { return "http://h/" + repeated("a/", n); }},
      {"path \"\xC3\xBC/\"", [](std::size_t n) { return "http://h/" + repeated("\xC3\xBC/", n); }},
      {"path \"a b%41/\"", [](std::size_t n) { return "http://h/" + repeated("a b%41/", n); }},
      {"path \"a/./b/../\"", [](std::size_t n) { return "http://h/" + repeated("a/./b/../", n); }},
      {"file path \"C|\\a\\...\"", [](std::size_t n) { return "file:///C|\\" + repeated("a\\", n); }},
      {"kvo: path \"a\\ \xC3\xBC/\"", [](std::size_t n) { return "kvo://h/" + repeated("a\\ \xC3\xBC/", n); }},
      {"query \"a=\xC3\xBC '&\"", [](std::size_t n) { return "http://h/?" + repeated("a=\xC3\xBC '&", n); }},
      {"fragment \"a \xC3\xBC`\"", [](std::size_t n) { return "http://h/#" + repeated("a \xC3\xBC`", n); }},
      {"user:password",
       [](std::size_t n) { return "http://" + repeated("u\xC3\xBC", n) + ":" + repeated("p:@", n) + "@h/"; }},
      {"port \"000...80\"", [](std::size_t n) { return "http://h:" + repeated("0", n) + "80/"; }},
      {"scheme \"sss...\"", [](std::size_t n) { return repeated("s", n) + "://h/"; }},
      {"kvo: host \"a\xC3\xBC.\"", [](std::size_t n) { return "kvo://" + repeated("a\xC3\xBC.", n) + "de/"; }},
      {"host refused late",
       [](std::size_t n) { return "http://" + repeated("\xEF\xB7\xBA.", 64) + repeated("a.", n) + "de/"; }},
      {"host refused at its end", [](std::size_t n) { return "http://" + repeated("\xE3\x8D\xBF.", n) + "1/"; }},
      {"host refused late, escaped",
       [](std::size_t n) { return "http://" + repeated("\xE3\x8C\x96.", 64) + repeated("a.", n) + "a%20b/"; }},
  };
  std::printf("\n%-28s %10s %10s %8s %8s %12s\n", "part of 100,000 / 400,000", "short s", "long s", "long/sh", "parsed",
              "bytes/(i+o)");
  std::printf("%-28s %10s %10s %8s %8s %12s\n", "goal", "", "", "~4", "", "<= 4");
  for (const Part& part : parts) {
    const auto [short_seconds, short_parsed] = best_seconds(part.address(100'000));
    const std::string long_address = part.address(400'000);
    const auto [long_seconds, long_parsed] = best_seconds(long_address);
    std::printf("%-28s %10.4f %10.4f %8.2f %8s %12.2f\n", part.name, short_seconds, long_seconds,
                long_seconds / short_seconds, long_parsed && short_parsed ? "yes" : "no", bytes_per_size(long_address));
  }
  return 0;
}
