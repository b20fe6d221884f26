// Peak memory of the launcher's local server while slow readers fetch a large client file: 100
// connections (BENCH_READERS) each ask for a 20 MiB file (BENCH_FILE_MIB) and take it at a trickle
// for a few seconds. Prints the resident memory before, the peak during, the growth, and the ratio
// of the growth to what holding every answer whole in memory would cost. Goal: that ratio < 0.05.
//
//   build/bench/static_server_memory_bench [seconds of trickle, default 5]
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "static_server_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using vessmark::bench::LauncherServer;
using vessmark::test::connect_loopback;
using vessmark::testing::TempDir;

// "VmRSS" (now) or "VmHWM" (the peak so far) in KiB.
long status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string prefix = std::string(key) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const char* readers_text = std::getenv("BENCH_READERS");
  const char* mib_text = std::getenv("BENCH_FILE_MIB");
  int readers = readers_text ? std::atoi(readers_text) : 100;
  std::size_t file_size = static_cast<std::size_t>(mib_text ? std::atoi(mib_text) : 20) << 20;

  TempDir scratch;
  const fs::path& root = scratch.path();
  fs::path dist = root / "dist";
  fs::create_directories(dist);
  {
    // Written in pieces, so the file itself never sits in this process's memory.
    std::ofstream out(dist / "big.bin", std::ios::binary);
    std::string piece(1 << 20, 'x');
    for (std::size_t written = 0; written < file_size; written += piece.size()) {
      out.write(piece.data(), static_cast<std::streamsize>(std::min(piece.size(), file_size - written)));
    }
  }

  auto server = LauncherServer::start(root, dist);
  if (!server) return 1;
  std::uint16_t port = server->port();
  long before = status_kib("VmRSS");

  std::vector<int> sockets;
  std::string get = "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  for (int i = 0; i < readers; ++i) {
    // A small window: the server can push little before it must wait for this reader.
    int fd = connect_loopback(port, 4096);
    if (fd < 0 || ::send(fd, get.data(), get.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(get.size())) {
      std::fprintf(stderr, "reader %d could not ask\n", i);
      return 1;
    }
    sockets.push_back(fd);
  }
  // Each reader takes 4 KiB every 10 ms: slow, but never so slow that the server gives up.
  std::size_t taken = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < end) {
    for (int fd : sockets) {
      ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n > 0) taken += static_cast<std::size_t>(n);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  long peak = status_kib("VmHWM");
  for (int fd : sockets) ::close(fd);
  server->stop();

  double whole = static_cast<double>(readers) * static_cast<double>(file_size) / 1024.0;
  long growth = peak - before;
  std::printf("slow readers: %d of a %zu MiB file, %.1f MiB taken in %d s\n", readers, file_size >> 20,
              static_cast<double>(taken) / (1 << 20), seconds);
  std::printf("resident before: %.1f MiB, peak: %.1f MiB, growth: %.1f MiB\n", before / 1024.0, peak / 1024.0,
              growth / 1024.0);
  const double ratio = growth / whole;
  std::printf("growth / whole answers in memory (%.0f MiB): %.4f (goal < 0.05: %s)\n", whole / 1024.0, ratio,
              ratio < 0.05 ? "met" : "not met");
  return 0;
}
