// Another program writing a large file to the same file system without flushing it, for the
// benchmarks that show a flush waits for what its own code wrote and not for what others wrote.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

// Starts `dd` writing `mib` MiB of zeros to `file` without flushing it, and returns once it has
// written a quarter of them (so that much waits to be written back), or has ended: the process, 0
// when it ended already, -1 when it could not start.
inline pid_t start_writer(const std::filesystem::path& file, std::uint64_t mib) {
  std::vector<std::string> args = {
      "dd", "if=/dev/zero", "of=" + file.string(), "bs=1M", "count=" + std::to_string(mib), "status=none"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  while (waitpid(pid, nullptr, WNOHANG) == 0) {
    // Until dd has made the file there is no size to read (and the error's answer is the largest).
    std::error_code error;
    const std::uintmax_t written = std::filesystem::file_size(file, error);
    if (!error && written >= (mib << 20) / 4) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// Ends the writer `start_writer` answered and removes its file (what of it still waited to be
// written back goes with it). True when it was still writing until now, so that what was measured
// beside it really had it beside.
inline bool stop_writer(pid_t writer, const std::filesystem::path& file) {
  bool writing = false;
  if (writer > 0) {
    writing = waitpid(writer, nullptr, WNOHANG) == 0;
    kill(writer, SIGTERM);
    waitpid(writer, nullptr, 0);
  }
  std::error_code error;
  std::filesystem::remove(file, error);
  return writing;
}

}  // namespace bench
