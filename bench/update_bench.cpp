// Installs a client revision of 2,000 files (256 MiB) from a loopback server and compares it with
// a baseline run side by side: one curl process fetching the same files one after another over
// one connection, then sha256sum over them, then `sync --data` flushing the same files to the disk,
// as the install does before it puts its files in place. Then updates that change one file, which
// check the files they keep (same size and digest) and copy them into the new revision's folder,
// against the same work done by the standard tools: sha256sum over the installed files, `cp -r` of
// them and `sync --data` of the copies.
//
// Goals: install / baseline <= 0.5; a one-file update / the standard tools' copy <= 0.5 as well,
// and where the file system shares a copy's blocks (reflink: btrfs, XFS) at most 10%
// of the full install on 4 or more cores (the files it reuses are checked on several cores at
// once). Without shared blocks a copy's bytes must reach the disk before the record names the
// revision, so the update costs at least that write, which on a disk about as fast as the loopback
// download is a third of the install; the page cache alone once made it under a tenth. The
// launcher's peak memory during the install < 64 MiB above the largest file. Last, one-file updates
// run while another program writes a large file to the same file system without flushing it (dd),
// and their time is printed beside the time alone: an install waits for what it wrote, not for what
// others wrote. Prints the numbers; not a test.
//
// Processor time is printed beside each figure: on a machine busy with other work the wall-clock
// figures mostly measure waiting for a core, while the processor time each side spends stays put.
//
//   update_bench [files] [total MiB] [rounds] [MiB the other program writes]
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "figures.hpp"
#include "other_writer.hpp"
#include "updater/client_channel.hpp"
#include "updater/revision_install.hpp"
#include "updater/update_entry.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vessmark::ClientChannel;

struct ClientFile {
  std::string path;
  uint64_t size = 0;
  std::string sha256;
};

// Fast incompressible bytes, the same every run.
struct Noise {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  void fill(std::string& buffer) {
    for (size_t i = 0; i + 8 <= buffer.size(); i += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      std::memcpy(buffer.data() + i, &state, 8);
    }
  }
};

// One large file (1/16 of the total) and the rest spread unevenly over the other files.
std::vector<ClientFile> make_files(const fs::path& folder, size_t count, uint64_t total) {
  std::vector<uint64_t> sizes(count);
  const uint64_t large = total / 16;
  uint64_t weights = 0;
  for (size_t i = 1; i < count; ++i) weights += sizes[i] = 1 + (i * 7919) % 255;
  uint64_t rest = total - large, placed = 0;
  sizes[0] = large;
  for (size_t i = 1; i < count; ++i) placed += sizes[i] = (rest * sizes[i]) / weights;
  sizes[count - 1] += rest - placed;

  std::vector<ClientFile> files;
  Noise noise;
  std::string buffer;
  for (size_t i = 0; i < count; ++i) {
    ClientFile file;
    file.path = "assets/d" + std::to_string(i % 40) + "/file" + std::to_string(i) + ".bin";
    file.size = sizes[i];
    buffer.assign(file.size + 8, '\0');
    noise.fill(buffer);
    buffer.resize(file.size);
    fs::create_directories((folder / file.path).parent_path());
    std::ofstream(folder / file.path, std::ios::binary) << buffer;
    file.sha256 = vessmark::sha256_hex(buffer);
    files.push_back(std::move(file));
  }
  return files;
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_manifest(const fs::path& folder, const std::string& revision, const std::vector<ClientFile>& files) {
  nlohmann::ordered_json artifacts = nlohmann::ordered_json::array();
  for (const ClientFile& file : files) {
    artifacts.push_back({{"path", file.path}, {"sha256", file.sha256}, {"size", file.size}});
  }
  std::ofstream(folder / "launcher-manifest.json", std::ios::binary)
      << nlohmann::ordered_json{{"revision", revision}, {"artifacts", artifacts}}.dump();
}

// The loopback file server runs in a child process, so its memory is not the launcher's.
pid_t start_server(const fs::path& folder, uint16_t& port) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    httplib::Server server;
    server.set_mount_point("/", folder.string());
    server.set_keep_alive_max_count(1'000'000);
    server.set_tcp_nodelay(true);
    const int bound = server.bind_to_any_port("127.0.0.1");
    const auto sent = write(fds[1], &bound, sizeof bound);
    close(fds[1]);
    if (sent != sizeof bound || bound <= 0) _exit(1);
    server.listen_after_bind();
    _exit(0);
  }
  close(fds[1]);
  int bound = 0;
  const auto got = read(fds[0], &bound, sizeof bound);
  close(fds[0]);
  if (got != sizeof bound || bound <= 0) return -1;
  port = static_cast<uint16_t>(bound);
  return pid;
}

bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Processor time, user and system, of this process (RUSAGE_SELF: the loopback server is a child of
// its own and not counted) or of the children waited for so far (RUSAGE_CHILDREN).
double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Timing {
  double wall = 0;
  double cpu = 0;
  double flush = 0;  // of the baseline: the wall-clock part its flush took
};

// curl fetching every file over one connection, then sha256sum over what it wrote, then sync
// flushing those files (and nothing else) to the disk.
Timing baseline(const std::string& base_url, const std::vector<ClientFile>& files, const fs::path& work) {
  const fs::path out = work / "baseline";
  fs::remove_all(out);
  fs::create_directories(out);
  const fs::path config = work / "curl.config";
  std::vector<std::string> hash_args = {"sha256sum"};
  std::vector<std::string> flush_args = {"sync", "--data"};
  {
    std::ofstream list(config);
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string target = (out / ("f" + std::to_string(i))).string();
      list << "url = \"" << base_url << files[i].path << "\"\noutput = \"" << target << "\"\n";
      hash_args.push_back(target);
      flush_args.push_back(target);
    }
  }
  const double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
  const auto start = std::chrono::steady_clock::now();
  const bool fetched = run({"curl", "--silent", "--fail", "--config", config.string()});
  const bool hashed = run(hash_args);
  const auto flush_start = std::chrono::steady_clock::now();
  const bool flushed = run(flush_args);
  const Timing took{seconds_since(start), cpu_seconds(RUSAGE_CHILDREN) - cpu_before, seconds_since(flush_start)};
  if (!fetched || !hashed || !flushed) {
    std::fprintf(stderr, "baseline failed (curl %d, sha256sum %d, sync %d)\n", fetched, hashed, flushed);
  }
  return took;
}

// The standard tools doing what a one-file update does with the files it keeps: sha256sum checks
// the installed revision's files, cp copies them into a new folder, and sync flushes the copies.
Timing copy_baseline(const fs::path& installed, const fs::path& work) {
  const fs::path copy = work / "copy";
  fs::remove_all(copy);
  std::vector<std::string> hash_args = {"sha256sum"};
  std::vector<std::string> flush_args = {"sync", "--data"};
  for (const auto& entry : fs::recursive_directory_iterator(installed)) {
    if (!entry.is_regular_file()) continue;
    hash_args.push_back(entry.path().string());
    flush_args.push_back((copy / entry.path().lexically_relative(installed)).string());
  }
  const double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
  const auto start = std::chrono::steady_clock::now();
  const bool hashed = run(hash_args);
  const bool copied = run({"cp", "-r", installed.string(), copy.string()});
  const auto flush_start = std::chrono::steady_clock::now();
  const bool flushed = run(flush_args);
  const Timing took{seconds_since(start), cpu_seconds(RUSAGE_CHILDREN) - cpu_before, seconds_since(flush_start)};
  if (!hashed || !copied || !flushed) {
    std::fprintf(stderr, "copy baseline failed (sha256sum %d, cp %d, sync %d)\n", hashed, copied, flushed);
  }
  fs::remove_all(copy);
  return took;
}

// Whether a copy made in `folder` can share its source's blocks (FICLONE), as the install tries
// first for every file it keeps.
bool shares_blocks(const fs::path& folder) {
  const fs::path source = folder / "clone-source", target = folder / "clone-target";
  std::ofstream(source, std::ios::binary) << std::string(4096, 'x');
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const bool shared = in >= 0 && out >= 0 && ::ioctl(out, FICLONE, in) == 0;
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  fs::remove(source);
  fs::remove(target);
  return shared;
}

uint64_t status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(std::strlen(key)));
  }
  return 0;
}

using bench::median;

Timing median(const std::vector<Timing>& timings) {
  std::vector<double> walls, cpus, flushes;
  for (const Timing& timing : timings) {
    walls.push_back(timing.wall);
    cpus.push_back(timing.cpu);
    flushes.push_back(timing.flush);
  }
  return {median(walls), median(cpus), median(flushes)};
}

// Runs `work` and measures it with this process's processor time.
template <class Work>
Timing timed(const Work& work) {
  const double cpu_before = cpu_seconds(RUSAGE_SELF);
  const auto start = std::chrono::steady_clock::now();
  work();
  return {seconds_since(start), cpu_seconds(RUSAGE_SELF) - cpu_before};
}

}  // namespace

int main(int argc, char** argv) {
  const size_t count = argc > 1 ? std::stoul(argv[1]) : 2000;
  const uint64_t total = (argc > 2 ? std::stoull(argv[2]) : 256) << 20;
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 5;
  const uint64_t writer_mib = argc > 4 ? std::stoull(argv[4]) : 4000;

  std::string pattern = (fs::temp_directory_path() / "vessmark-update-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path work = pattern;
  const fs::path published = work / "server" / "client";
  const bool blocks_shared = shares_blocks(work);
  auto files = make_files(published, count, total);
  write_manifest(published, "r1", files);
  uint64_t largest = 0;
  for (const ClientFile& file : files) largest = std::max(largest, file.size);

  uint16_t port = 0;
  const pid_t server = start_server(work / "server", port);
  if (server <= 0) {
    std::fprintf(stderr, "could not start the loopback server\n");
    return 1;
  }
  const std::string base_url = "http://127.0.0.1:" + std::to_string(port) + "/client/";
  const std::string manifest_url = base_url + "launcher-manifest.json";
  fs::create_directories(work / "dist");

  // Publishes a revision in which one small file is `fill` over and over, or, with no fill, the
  // files as they were made.
  ClientFile& changed = files[count / 2];
  const ClientFile made = changed;
  const std::string made_bytes = read_bytes(published / changed.path);
  auto publish = [&](const std::string& revision, std::optional<char> fill) {
    const std::string bytes = fill ? std::string(made.size, *fill) : made_bytes;
    std::ofstream(published / changed.path, std::ios::binary | std::ios::trunc) << bytes;
    changed.sha256 = fill ? vessmark::sha256_hex(bytes) : made.sha256;
    write_manifest(published, revision, files);
  };
  auto update = [&](std::shared_ptr<ClientChannel>& channel, std::vector<Timing>& times) {
    vessmark::Result<vessmark::ClientProgress> answer;
    times.push_back(timed([&] { answer = vessmark::run_client_update(*channel, manifest_url, false); }));
    return answer && answer->phase == "ready";
  };

  // Each round: the baseline, a full install into an empty channel, then an update that changes one
  // file and prunes nothing, as a user's first update.
  std::vector<Timing> base_times, install_times, first_times, copy_times;
  uint64_t peak_rise_kib = 0;
  std::shared_ptr<ClientChannel> channel;
  bool ok = true;
  for (int round = 0; round < rounds && ok; ++round) {
    publish("r1", std::nullopt);
    base_times.push_back(baseline(base_url, files, work));
    fs::remove_all(work / "client");
    channel = vessmark::create_client_channel(nullptr, "live", work / "client", work / "dist", "bundled", std::nullopt);
    // Writing "5" resets the peak resident size, so the peak below is the install's own.
    std::ofstream("/proc/self/clear_refs") << "5";
    const uint64_t before = status_kib("VmRSS:");
    vessmark::Result<vessmark::ClientProgress> answer;
    install_times.push_back(timed([&] { answer = vessmark::run_client_update(*channel, manifest_url, false); }));
    peak_rise_kib = std::max(peak_rise_kib, status_kib("VmHWM:") - std::min(before, status_kib("VmHWM:")));
    if (!answer || answer->phase != "ready") {
      std::fprintf(stderr, "install failed: %s\n", answer ? answer->phase.c_str() : answer.error().c_str());
      ok = false;
      break;
    }
    copy_times.push_back(copy_baseline(work / "client" / "r1", work));
    publish("f" + std::to_string(round), static_cast<char>('A' + round));
    ok = update(channel, first_times);
  }

  // Then more updates of one file on the last round's channel: each also prunes the revision before
  // last (2,000 files), as a user's third and later updates do. The pruned folder is moved aside at
  // once and removed after the update has ended; the next update starts once it is gone, as a
  // user's next update would.
  std::vector<Timing> update_times, removal_times;
  for (int round = 0; round < std::max(rounds, 5) && ok; ++round) {
    publish("u" + std::to_string(round), static_cast<char>('a' + round));
    ok = update(channel, update_times);
    removal_times.push_back(timed([&] { channel->removal.wait(); }));
  }

  // Then one-file updates while another program writes a large file to the same file system.
  std::vector<Timing> beside_times;
  bool writer_ran = true;
  for (int round = 0; round < std::max(rounds, 5) && ok; ++round) {
    const pid_t writer = bench::start_writer(work / "big", writer_mib);
    publish("w" + std::to_string(round), static_cast<char>('p' + round));
    ok = update(channel, beside_times);
    // Still writing when the update ended.
    writer_ran = bench::stop_writer(writer, work / "big") && writer_ran;
    channel->removal.wait();
  }

  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  fs::remove_all(work);
  if (!ok) return 1;

  const Timing base = median(base_times), install = median(install_times);
  const Timing beside = median(beside_times);
  std::printf("files %zu, total %.0f MiB, largest %.1f MiB, rounds %d (medians)\n", count, total / 1048576.0,
              largest / 1048576.0, rounds);
  std::printf("cores used to check and copy files on disk: %zu (of %u online)\n", vessmark::local_copy_threads(),
              std::thread::hardware_concurrency());
  std::printf("baseline (curl + sha256sum + sync --data of the same files): %.3f s (processor %.3f s; the flush %.3f s)\n",
              base.wall, base.cpu, base.flush);
  std::printf("install:                     %.3f s (processor %.3f s)\n", install.wall, install.cpu);
  std::printf("ratio install / baseline: %.3f (goal <= 0.5; processor time %.3f)\n", install.wall / base.wall,
              install.cpu / base.cpu);
  const Timing first = median(first_times), later = median(update_times), removal = median(removal_times);
  const Timing copy = median(copy_times);
  // Which goal holds for the share of the install depends on whether copies cost their bytes.
  const char* share_goal = blocks_shared ? "goal <= 10% on 4+ cores, as copies share blocks here"
                                         : "no goal: copies here cost their bytes on the disk";
  std::printf("copy baseline (sha256sum + cp -r + sync --data of the kept files): %.3f s (processor %.3f s; "
              "the flush %.3f s)\n",
              copy.wall, copy.cpu, copy.flush);
  std::printf("one-file update: %.3f s; ratio to the copy baseline %.3f (goal <= 0.5); %.2f%% of the full install "
              "(%s; processor %.3f s)\n",
              first.wall, first.wall / copy.wall, 100.0 * first.wall / install.wall, share_goal, first.cpu);
  std::printf("one-file update that also prunes an older revision: %.3f s; ratio to the copy baseline %.3f "
              "(goal <= 0.5); %.2f%% of the full install (%s; processor %.3f s)\n",
              later.wall, later.wall / copy.wall, 100.0 * later.wall / install.wall, share_goal, later.cpu);
  std::printf("  the pruned revision was gone %.3f s after that update ended\n", removal.wall);
  std::printf("one-file update while another program writes %llu MiB to the same file system: %.3f s "
              "(alone %.3f s; processor %.3f s)%s\n",
              static_cast<unsigned long long>(writer_mib), beside.wall, later.wall, beside.cpu,
              writer_ran ? "" : " (the other program ended before an update did: a larger size shows more)");
  std::printf("peak memory rise during install: %.1f MiB (goal < largest file + 64 MiB = %.1f MiB)\n",
              peak_rise_kib / 1024.0, largest / 1048576.0 + 64);
  return 0;
}
