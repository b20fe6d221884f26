// What the page benchmarks do with a program they start: start it with its output in a log, read
// the program and every process below it (its web processes) and their processor time from /proc,
// stop them all, and make the throwaway HOME and XDG folders each start gets instead of the user's.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace bench {

// This process's environment, as `spawn` takes one.
inline std::vector<std::string> environment() {
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
  return env;
}

enum class Log { append, replace };

// Starts `args` with the environment `env`, its output and errors going to `log` (added to what
// the file holds, or in place of it). Answers the process, or -1 when it could not start.
inline pid_t spawn(std::vector<std::string> args, std::vector<std::string> env, const std::filesystem::path& log,
                   Log mode) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int flags = O_WRONLY | O_CREAT | (mode == Log::append ? O_APPEND : O_TRUNC);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), flags, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : pid;
}

struct ProcessStat {
  pid_t parent = 0;
  long long ticks = 0;  // user + system, threads included, in clock ticks
};

inline std::optional<ProcessStat> process_stat(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The name in parentheses may hold spaces and parentheses itself: the fields follow the last one.
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 > line.size()) return std::nullopt;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  ProcessStat found;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 4) found.parent = std::stoi(field);
    if (i == 14 || i == 15) found.ticks += std::stoll(field);
  }
  return found;
}

// `root` first, then the processes below it, breadth first.
inline std::vector<pid_t> tree_of(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (const auto stat = process_stat(pid)) children[stat->parent].push_back(pid);
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (pid_t child : children[tree[i]]) tree.push_back(child);
  }
  return tree;
}

// Processor time of each process of `tree` that is still there.
inline std::map<pid_t, long long> ticks_of(const std::vector<pid_t>& tree) {
  std::map<pid_t, long long> ticks;
  for (pid_t pid : tree) {
    if (const auto stat = process_stat(pid)) ticks[pid] = stat->ticks;
  }
  return ticks;
}

// Processor time spent between two readings, processes that came meanwhile counted from zero.
inline long long ticks_spent(const std::map<pid_t, long long>& before, const std::map<pid_t, long long>& after) {
  long long spent = 0;
  for (const auto& [pid, ticks] : after) {
    const auto earlier = before.find(pid);
    spent += ticks - (earlier == before.end() ? 0 : earlier->second);
  }
  return spent;
}

// Asks the program to end, kills it after 10 s, and kills whatever it left below it (web
// processes of a killed program).
inline void stop_tree(pid_t root) {
  using namespace std::chrono_literals;
  const std::vector<pid_t> tree = tree_of(root);
  kill(root, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  int status = 0;
  while (waitpid(root, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  if (waitpid(root, &status, WNOHANG) == 0) {
    kill(root, SIGKILL);
    waitpid(root, &status, 0);
  }
  for (pid_t pid : tree) {
    if (pid != root) kill(pid, SIGKILL);
  }
}

// Makes HOME and the XDG folders under `home`, each readable by its owner alone, and answers each
// variable with its folder.
inline std::vector<std::pair<std::string, std::filesystem::path>> throwaway_folders(const std::filesystem::path& home) {
  std::vector<std::pair<std::string, std::filesystem::path>> folders;
  for (const auto& [name, folder] : {std::pair{"HOME", "home"}, {"XDG_CONFIG_HOME", "config"},
                                     {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"},
                                     {"XDG_STATE_HOME", "state"}, {"XDG_RUNTIME_DIR", "runtime"}}) {
    std::filesystem::create_directories(home / folder);
    std::filesystem::permissions(home / folder, std::filesystem::perms::owner_all);
    folders.emplace_back(name, home / folder);
  }
  return folders;
}

// Removes `folder` and all below it, and never throws. A process of the run that is still ending
// may remove its own files under it meanwhile (what has gone already is no fault): the removal is
// tried again a few times; a folder that stays is reported.
inline void remove_folder(const std::filesystem::path& folder) {
  std::error_code error;
  for (int attempt = 0; attempt < 5; ++attempt) {
    error.clear();
    std::filesystem::remove_all(folder, error);
    if (!error) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::cerr << "could not remove " << folder << ": " << error.message() << '\n';
}

}  // namespace bench
