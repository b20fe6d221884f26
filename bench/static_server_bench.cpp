// Requests per second of the launcher's local server against nginx serving the same client folder
// on loopback (4 workers, sendfile off, no open-file cache), measured by wrk in the same run, for a
// 2 KiB and a 200 KiB file. Prints each rate and the ratio launcher / nginx, and the processor time
// each server spent per request (which a machine busy with other work changes less than the
// rates). Goal: ratio >= 0.7 for the 2 KiB file (where finding the file costs most), >= 0.5 for the
// 200 KiB one.
//
//   build/bench/static_server_bench [seconds per run, default 5]
//   (BENCH_CONNECTIONS sets wrk's connection count, default 64)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "static_server_fixture.hpp"

// Handed to posix_spawnp so that wrk and nginx start with this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using vessmark::bench::LauncherServer;
using vessmark::test::connect_loopback;
using vessmark::testing::TempDir;

// Binds a loopback socket to port 0 so the kernel picks an unused port, reads the chosen number
// back with getsockname, then closes the socket so nginx can listen on that port.
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t size = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A completed loopback connect means something is already listening on the port.
bool port_answers(std::uint16_t port) {
  int fd = connect_loopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The argv pointers point into the strings in `args`, so `args` must stay alive until posix_spawnp
// returns. A non-empty `output` replaces the child's stdout (fd 1) with that file, created or
// truncated. The function returns -1 when the spawn fails.
pid_t spawn(const std::vector<std::string>& args, const std::string& output = "") {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty()) posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

// Blocks until the child ends and returns its exit code, or -1 if it did not exit normally, for
// example when a signal killed it.
int wait_for(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs wrk with 4 threads for `seconds` seconds and parses its report from a file in the scratch
// folder. It returns nothing when wrk cannot start or exits non-zero. Non-2xx answers or socket
// errors only print a warning, and the parsed rate is still returned.
std::optional<double> run_wrk(std::uint16_t port, const std::string& path, int seconds, const fs::path& scratch) {
  fs::path output = scratch / "wrk.out";
  const char* conns = std::getenv("BENCH_CONNECTIONS");
  pid_t pid = spawn({"wrk", "-t4", std::string("-c") + (conns ? conns : "64"), "-d" + std::to_string(seconds) + "s",
                     "http://127.0.0.1:" + std::to_string(port) + path},
                    output.string());
  if (pid < 0 || wait_for(pid) != 0) return std::nullopt;
  std::ifstream in(output);
  std::string line;
  std::optional<double> rate;
  bool errors = false;
  while (std::getline(in, line)) {
    // 13 is the length of "Requests/sec:", and stod skips the spaces that follow it; if several
    // lines match, the last one wins.
    if (line.rfind("Requests/sec:", 0) == 0) rate = std::stod(line.substr(13));
    if (line.find("Non-2xx") != std::string::npos || line.find("Socket errors") != std::string::npos) errors = true;
  }
  if (errors) std::fprintf(stderr, "wrk reported errors against port %u for %s\n", port, path.c_str());
  return rate;
}

// The processor time (user and system) a process has spent, in seconds.
double processor_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), {});
  // The fields after the program's name, which may hold spaces: state is field 3, utime 14, stime 15.
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return 0;
  // Adding 2 to the position of the last ')' skips the parenthesis and the space after it, so the
  // first field read is field 3. Searching for the last ')' keeps a name that contains ')' from
  // shifting the count. If the stat file cannot be read, the string is empty and the function
  // returns 0.
  std::istringstream fields(stat.substr(name_end + 2));
  std::string field;
  double ticks = 0;
  // Reads fields 3 through 15 and sums only fields 14 and 15. For example, 250 + 50 ticks at a
  // clock rate of 100 ticks per second gives 3 seconds.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number >= 14) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// nginx's: its master's and its workers'.
double nginx_processor_seconds(pid_t master) {
  // The children file of the master's main thread lists its direct children, which are the
  // workers. This works because "daemon off" keeps the spawned pid as the master.
  std::ifstream children("/proc/" + std::to_string(master) + "/task/" + std::to_string(master) + "/children");
  double total = processor_seconds(master);
  for (pid_t child; children >> child;) total += processor_seconds(child);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument makes atoi return 0, which gives 0-second wrk runs.
  int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  TempDir scratch;
  const fs::path& root = scratch.path();
  fs::path dist = root / "dist";
  fs::create_directories(dist / "assets");
  std::ofstream(dist / "index.html") << "<!doctype html><title>bench</title>";
  std::ofstream(dist / "assets" / "small.js") << std::string(2 * 1024, 'a');
  std::ofstream(dist / "assets" / "large.js") << std::string(200 * 1024, 'b');
  // nginx's workers run as an unprivileged user and must read the folder.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);

  // The launcher's server runs inside this process, which is why its processor time is read from
  // getpid() below.
  auto server = LauncherServer::start(root, dist);
  if (!server) return 1;
  std::uint16_t ours = server->port();

  // The port is chosen before the configuration is written, because the listen line below needs
  // it.
  std::uint16_t nginx_port = free_port();
  fs::path conf = root / "nginx.conf";
  std::ofstream(conf) << "worker_processes 4;\n"
                         "daemon off;\n"
                         "pid " << (root / "nginx.pid").string() << ";\n"
                         "error_log " << (root / "nginx-error.log").string() << ";\n"
                         "events { worker_connections 1024; }\n"
                         "http {\n"
                         "  access_log off;\n"
                         "  sendfile off;\n"
                         "  open_file_cache off;\n"
                         "  etag off;\n"
                         "  client_body_temp_path " << (root / "body").string() << ";\n"
                         "  proxy_temp_path " << (root / "proxy").string() << ";\n"
                         "  fastcgi_temp_path " << (root / "fastcgi").string() << ";\n"
                         "  uwsgi_temp_path " << (root / "uwsgi").string() << ";\n"
                         "  scgi_temp_path " << (root / "scgi").string() << ";\n"
                         "  server {\n"
                         "    listen 127.0.0.1:" << nginx_port << ";\n"
                         "    root " << dist.string() << ";\n"
                         "    add_header Cache-Control no-store;\n"
                         "  }\n"
                         "}\n";
  pid_t nginx = spawn({"nginx", "-e", (root / "nginx-error.log").string(), "-p", root.string(), "-c", conf.string()});
  if (nginx < 0) {
    std::fprintf(stderr, "nginx could not be started\n");
    return 1;
  }
  // Waits up to 500 × 10 ms, or 5 s, for nginx to accept connections, and carries on even if it
  // never does.
  for (int i = 0; i < 500 && !port_answers(nginx_port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  int status = 0;
  std::printf("%-8s %14s %14s %8s %22s\n", "file", "launcher req/s", "nginx req/s", "ratio",
              "us/request (launcher, nginx)");
  const struct {
    const char* label;
    const char* path;
    double goal;
  } files[] = {{"2 KiB", "/assets/small.js", 0.7}, {"200 KiB", "/assets/large.js", 0.5}};
  for (const auto& [label, path, goal] : files) {
    // This figure covers the whole process: the server's workers plus this thread waiting for wrk.
    // The two servers are measured one after the other, so they never compete for cores.
    const double launcher_began = processor_seconds(::getpid());
    auto launcher_rate = run_wrk(ours, path, seconds, root);
    const double launcher_spent = processor_seconds(::getpid()) - launcher_began;
    const double nginx_began = nginx_processor_seconds(nginx);
    auto nginx_rate = run_wrk(nginx_port, path, seconds, root);
    const double nginx_spent = nginx_processor_seconds(nginx) - nginx_began;
    // A failed wrk run marks the exit status as failed and skips to the next file, without
    // printing a row.
    if (!launcher_rate || !nginx_rate) {
      std::fprintf(stderr, "wrk failed for %s\n", path);
      status = 1;
      continue;
    }
    // For example, 35,000 / 50,000 = 0.70, which just meets the goal of 0.7 for the 2 KiB file.
    const double ratio = *launcher_rate / *nginx_rate;
    // Divides processor microseconds by the number of requests, taken as rate × the requested
    // seconds. For example, 4 s spent at 40,000 req/s over 5 s is 200,000 requests, or 20 µs per
    // request.
    const auto per_request = [seconds](double spent, double rate) { return spent * 1e6 / (rate * seconds); };
    std::printf("%-8s %14.0f %14.0f %8.2f %11.1f %10.1f  goal >= %.1f %s\n", label, *launcher_rate, *nginx_rate, ratio,
                per_request(launcher_spent, *launcher_rate), per_request(nginx_spent, *nginx_rate), goal,
                ratio >= goal ? "met" : "not met");
  }
  ::kill(nginx, SIGQUIT);
  // Reaps nginx after it has been sent SIGQUIT, before the launcher's server is stopped.
  wait_for(nginx);
  server->stop();
  // The status is 1 only if wrk failed for some file; goals that are not met still return 0.
  return status;
}
