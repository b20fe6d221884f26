// Compares check_utf8 with GLib's g_utf8_validate_len on the same 64 MiB texts in the same run:
// one mostly ASCII (source code, JSON, logs) and one mostly multi-byte. Prints throughputs and
// the ratio ours/GLib; not a test.
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "core/utf8.hpp"

namespace {

constexpr size_t text_size = 64u << 20;

std::string repeat_to_size(const std::string& unit) {
  std::string text;
  text.reserve(text_size + unit.size());
  while (text.size() < text_size) text += unit;
  return text;
}

template <class Run>
double best_seconds(Run run) {
  double best = 1e30;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

void compare(const char* name, const std::string& text) {
  bool ours_valid = false;
  bool glib_valid = false;
  const double ours = best_seconds([&] { ours_valid = vessmark::is_valid_utf8(text); });
  const double glib = best_seconds([&] { glib_valid = g_utf8_validate_len(text.data(), text.size(), nullptr); });
  const double mib = static_cast<double>(text.size()) / (1 << 20);
  std::printf("%s: check_utf8 %.0f MiB/s, GLib %.0f MiB/s, ratio ours/GLib %.2f%s\n", name, mib / ours, mib / glib,
              glib / ours, ours_valid && glib_valid ? "" : " (validity disagrees!)");
}

}  // namespace

int main() {
  compare("mostly ASCII", repeat_to_size("{\"path\": \"assets/sprites/player.png\", \"size\": 12345} caf\xC3\xA9\n"));
  compare("multi-byte  ", repeat_to_size("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE4\xB8\x96\xE7\x95\x8C "
                                         "\xF0\x9F\x98\x80 "));
  return 0;
}
