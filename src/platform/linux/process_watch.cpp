#include "platform/linux/process_watch.hpp"

#include "platform/linux/proc_stat.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vessmark {

std::optional<ProcStat> parse_proc_stat(std::string_view line) {
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  // state, ppid, pgrp, session, tty_nr, tpgid, flags, minflt, cminflt, majflt, cmajflt, then utime,
  // stime, cutime and cstime.
  const std::string fields(line.substr(name_end + 1));
  ProcStat stat;
  long long parent = 0;
  long long skipped = 0;
  long long times[4] = {};
  if (std::sscanf(fields.c_str(), " %c %lld %lld %lld %lld %lld %lu %lld %lld %lld %lld %lld %lld %lld %lld", &stat.state,
                  &parent, &skipped, &skipped, &skipped, &skipped, &stat.flags, &skipped, &skipped, &skipped, &skipped,
                  &times[0], &times[1], &times[2], &times[3]) != 15 ||
      parent < 0 || parent > INT32_MAX) {
    return std::nullopt;
  }
  for (const long long time : times) {
    if (time < 0 || __builtin_add_overflow(stat.times, time, &stat.times)) return std::nullopt;
  }
  stat.parent = static_cast<pid_t>(parent);
  return stat;
}

namespace {

std::optional<ProcStat> read_stat(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::nullopt;
  char line[1024];
  const ssize_t size = ::read(file.get(), line, sizeof line);
  if (size <= 0) return std::nullopt;
  return parse_proc_stat(std::string_view(line, static_cast<std::size_t>(size)));
}

std::optional<ProcStat> read_stat(pid_t pid) { return read_stat("/proc/" + std::to_string(pid) + "/stat"); }

// A launcher and what it starts are a handful of processes; the whole table of a busy machine is
// read at most this far, so that a flood of processes cannot hold the caller.
constexpr int processes_looked_at = 65536;

// The program that a /proc link names, when the system tells it.
std::optional<std::filesystem::path> linked_program(const std::filesystem::path& link) {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink(link, error);
  if (error) return std::nullopt;
  // A running file whose folder was renamed keeps its new path; one that was removed gets this.
  std::string text = exe.string();
  if (constexpr std::string_view deleted = " (deleted)"; text.ends_with(deleted)) text.resize(text.size() - deleted.size());
  return std::filesystem::path(text);
}

}  // namespace

std::optional<std::filesystem::path> process_program(pid_t pid) {
  // A process that ends lets go of its memory thread by thread, and a thread without memory has no
  // program link any more: the first thread of a process that is ending often has none, while
  // another of its threads still has one.
  const std::filesystem::path process = "/proc/" + std::to_string(pid);
  if (auto program = linked_program(process / "exe")) return program;
  constexpr int threads_looked_at = 4096;
  std::error_code error;
  std::filesystem::directory_iterator threads(process / "task", error);
  for (int looked = 0; !error && threads != std::filesystem::directory_iterator() && looked < threads_looked_at;
       threads.increment(error), ++looked) {
    if (auto program = linked_program(threads->path() / "exe")) return program;
  }
  return std::nullopt;
}

long long processor_time_with_descendants(pid_t pid) {
  const auto own = read_stat(pid);
  if (!own) return -1;
  // Every process's parent, then the tree below `pid` from it.
  std::multimap<pid_t, std::pair<pid_t, long long>> children;
  std::error_code error;
  std::filesystem::directory_iterator entries("/proc", error);
  int looked = 0;
  for (; !error && entries != std::filesystem::directory_iterator() && looked < processes_looked_at;
       entries.increment(error), ++looked) {
    const std::string name = entries->path().filename().string();
    char* end = nullptr;
    const long number = std::strtol(name.c_str(), &end, 10);
    if (name.empty() || *end != '\0' || number <= 0 || number == pid) continue;
    if (auto stat = read_stat(entries->path().string() + "/stat")) {
      children.emplace(stat->parent, std::pair{static_cast<pid_t>(number), stat->times});
    }
  }
  long long total = own->times;
  std::vector<pid_t> below{pid};
  while (!below.empty() && below.size() < static_cast<std::size_t>(processes_looked_at)) {
    const pid_t parent = below.back();
    below.pop_back();
    const auto [first, last] = children.equal_range(parent);
    for (auto child = first; child != last; ++child) {
      total += child->second.second;
      below.push_back(child->second.first);
    }
  }
  return total;
}

bool process_is_ending(pid_t pid) {
  // The kernel's "exiting" flag (PF_EXITING) of the first thread.
  constexpr unsigned long exiting_flag = 0x4;
  const auto stat = read_stat(pid);
  return stat && (stat->flags & exiting_flag) != 0;
}

FileDescriptor watch_process_end(pid_t pid) { return FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

}  // namespace vessmark
