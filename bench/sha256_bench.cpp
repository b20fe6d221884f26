// Compares sha256_file_hex with the system's sha256sum on the same 256 MiB file in the same run.
// Goal: ours / sha256sum >= 0.9. Prints both throughputs and the ratio; not a test.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/sha256.hpp"

// posix_spawnp takes the environment explicitly, so the child gets this process's environment
// through environ.
extern char** environ;

namespace {

// 256 << 20 is 268435456 bytes, that is 256 MiB.
constexpr size_t file_size = 256u << 20;

// Runs `sha256sum file` from an argument vector and returns the digest it printed.
std::string run_sha256sum(const std::filesystem::path& file) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes to the pipe's write end, and its copy of the read end is
  // closed.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::string path = file.string();
  std::string program = "sha256sum";
  char* argv[] = {program.data(), path.data(), nullptr};
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, "sha256sum", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its own write end so that read returns 0 once the child exits, instead of
  // blocking forever.
  close(pipe_fds[1]);
  std::string output;
  char buffer[256];
  ssize_t got = 0;
  while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(got));
  close(pipe_fds[0]);
  if (error != 0) return "";
  int status = 0;
  waitpid(pid, &status, 0);
  // The output has the form "digest  filename", so the text before the first space is the hex
  // digest; without a space, find gives npos and substr keeps the whole output.
  return output.substr(0, output.find(' '));
}

template <class Run>
double best_seconds(Run run) {
  // The fastest of three runs is kept; starting at 1e30 means the first run always becomes the
  // best.
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vessmark-sha-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path folder = pattern;
  const auto file = folder / "data.bin";
  {
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream out(file, std::ios::binary);
    for (size_t written = 0; written < file_size; written += block.size()) {
      // Byte 0 of each 1 MiB block gets the block's index (written >> 20 runs from 0 to 255), so
      // the blocks differ.
      block[0] = static_cast<char>(written >> 20);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }

  std::string ours_digest;
  std::string their_digest;
  // A failed hash becomes "failed", which can never equal sha256sum's hex digest.
  const double ours = best_seconds([&] { ours_digest = vessmark::sha256_file_hex(file).value_or("failed"); });
  const double theirs = best_seconds([&] { their_digest = run_sha256sum(file); });
  std::filesystem::remove_all(folder);

  const double mib = static_cast<double>(file_size) / (1 << 20);
  std::printf("sha256_file_hex: %.0f MiB/s\n", mib / ours);
  std::printf("sha256sum:       %.0f MiB/s\n", mib / theirs);
  // theirs / ours equals our throughput divided by theirs; for example, ours 1.0 s and theirs 0.9
  // s give 0.90.
  std::printf("ratio ours/sha256sum: %.2f (goal >= 0.9)\n", theirs / ours);
  if (ours_digest != their_digest) {
    std::printf("digests differ: %s vs %s\n", ours_digest.c_str(), their_digest.c_str());
    return 1;
  }
  return 0;
}
