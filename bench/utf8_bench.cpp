// Compares check_utf8 with GLib's g_utf8_validate_len on the same 64 MiB texts in the same run:
// one mostly ASCII (source code, JSON, logs), one of every width mixed (Cyrillic, CJK, an emoji),
// and prose in Cyrillic and in Chinese, as a player writes in another language. Prints each one's
// throughput and the ratio ours/GLib; not a test.
//
// Goal: every text at least as fast as GLib's check (ratio >= 1). The launcher checks every page
// argument, record and served text, and a player whose name or language is written in another
// script sends multi-byte text: checking it must cost no more than the toolkit's own check would,
// as checking ASCII does not.
//
// Times are the processor time of this thread, best of nine, the two sides in turn, so that a busy
// moment of the machine hits both alike.
#include <glib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "core/utf8.hpp"

namespace {

constexpr size_t text_size = 64u << 20;

std::string repeat_to_size(const std::string& unit) {
  std::string text;
  text.reserve(text_size + unit.size());
  while (text.size() < text_size) text += unit;
  return text;
}

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

template <class Run>
double seconds_of(Run run) {
  const double start = cpu_seconds();
  run();
  return cpu_seconds() - start;
}

// Answers whether the ratio meets the goal.
bool compare(const char* name, const std::string& text) {
  bool ours_valid = false;
  bool glib_valid = false;
  double ours = 1e30;
  double glib = 1e30;
  for (int i = 0; i < 9; ++i) {
    ours = std::min(ours, seconds_of([&] { ours_valid = vessmark::is_valid_utf8(text); }));
    glib = std::min(glib, seconds_of([&] { glib_valid = g_utf8_validate_len(text.data(), text.size(), nullptr); }));
  }
  const double mib = static_cast<double>(text.size()) / (1 << 20);
  std::printf("%-16s check_utf8 %6.0f MiB/s, GLib %6.0f MiB/s, ratio ours/GLib %.2f (goal >= 1)%s\n", name, mib / ours,
              mib / glib, glib / ours, ours_valid && glib_valid ? "" : " (validity disagrees!)");
  return glib / ours >= 1;
}

}  // namespace

int main() {
  const std::pair<const char*, std::string> texts[] = {
      {"mostly ASCII", "{\"path\": \"assets/sprites/player.png\", \"size\": 12345} caf\xC3\xA9\n"},
      {"every width", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE4\xB8\x96\xE7\x95\x8C \xF0\x9F\x98\x80 "},
      // "Съешь же ещё этих мягких французских булок, да выпей чаю. "
      {"Cyrillic prose",
       "\xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C \xD0\xB6\xD0\xB5 \xD0\xB5\xD1\x89\xD1\x91 "
       "\xD1\x8D\xD1\x82\xD0\xB8\xD1\x85 "
       "\xD0\xBC\xD1\x8F\xD0\xB3\xD0\xBA\xD0\xB8\xD1\x85 "
       "\xD1\x84\xD1\x80\xD0\xB0\xD0\xBD\xD1\x86\xD1\x83\xD0\xB7\xD1\x81"
       "\xD0\xBA\xD0\xB8\xD1\x85 \xD0\xB1\xD1\x83\xD0\xBB\xD0\xBE\xD0\xBA, \xD0\xB4\xD0\xB0 "
       "\xD0\xB2\xD1\x8B\xD0\xBF\xD0\xB5"
       "\xD0\xB9 \xD1\x87\xD0\xB0\xD1\x8E. "},
      // "我能吞下玻璃而不伤身体。你好，世界！"
      {"Chinese prose",
       "\xE6\x88\x91\xE8\x83\xBD\xE5\x90\x9E\xE4\xB8\x8B\xE7\x8E\xBB\xE7\x92\x83\xE8\x80\x8C\xE4\xB8\x8D\xE4\xBC\xA4"
       "\xE8\xBA\xAB\xE4\xBD\x93\xE3\x80\x82\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE4\xB8\x96\xE7\x95\x8C\xEF\xBC\x81"},
  };
  bool met = true;
  for (const auto& [name, unit] : texts) met = compare(name, repeat_to_size(unit)) && met;
  std::printf("goal %s\n", met ? "met" : "NOT met");
  return 0;
}
