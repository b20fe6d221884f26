// Compares the release archive unpack with baselines in the same run; not a test. Two figures:
//   - processor time on the same 256 MiB release (four large files and 2048 small ones, gzip level
//     1) against one libarchive reader (gzip filter and tar) handing the entries to the same release
//     rules, without zlib's checks, the header window and the header check. Unpacks into the
//     machine's memory folder where it has one, so the disk does not drown the difference.
//   - wall-clock time on a release of 3,000 small files on a disk (the temporary folder, or the
//     current folder where that is in memory), flush to disk included, against `tar -xzf` followed
//     by `sync -f` on the same file system: one flush of everything there, which on an otherwise
//     idle disk is the cheapest way to make the files durable (the unpack flushes each of its own
//     files and folders, so that what other programs write is never its wait).
// Each prints its times and the ratio ours/baseline.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "figures.hpp"
#include "fixtures/tar_writer.hpp"
#include "launcher_update/release_archive.hpp"
#include "launcher_update/release_tree.hpp"
#include "process_tree.hpp"

namespace {

namespace fs = std::filesystem;
using vessmark::Status;

std::string file_bytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  unsigned state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    if (i % 64 == 0) state = state * 1103515245u + 12345u;
    bytes[i] = static_cast<char>('a' + (state >> (i % 24)) % 26);
  }
  return bytes;
}

std::string release_archive() {
  std::vector<vessmark::test::TarEntry> entries{{"./", '5', "", 0755}, {"./resources/", '5', "", 0755}};
  for (unsigned i = 0; i < 4; ++i) entries.push_back({"./big-" + std::to_string(i), '0', file_bytes(48u << 20, i), 0755});
  for (unsigned i = 0; i < 2048; ++i) {
    entries.push_back({"./resources/small-" + std::to_string(i), '0', file_bytes(32u << 10, 100 + i), 0644});
  }
  return vessmark::test::gzip(vessmark::test::tar_bytes(entries));
}

// A release of many small files in a few folders, as a client build's assets are.
constexpr unsigned small_file_count = 3000;
std::string small_files_archive() {
  std::vector<vessmark::test::TarEntry> entries{{"./", '5', "", 0755}};
  for (unsigned folder = 0; folder < 30; ++folder) entries.push_back({"./assets-" + std::to_string(folder) + "/", '5', "", 0755});
  for (unsigned i = 0; i < small_file_count; ++i) {
    entries.push_back({"./assets-" + std::to_string(i % 30) + "/file-" + std::to_string(i), '0',
                       file_bytes(512 + (i * 1237) % 7680, 7000 + i), 0644});
  }
  return vessmark::test::gzip(vessmark::test::tar_bytes(entries));
}

// One libarchive reader straight into the release rules: the unpack as it would be without the
// header check.
Status baseline_unpack(const fs::path& archive_path, const fs::path& destination) {
  archive* reader = archive_read_new();
  archive_read_support_filter_gzip(reader);
  archive_read_support_format_tar(reader);
  Status result = vessmark::fail("could not open");
  if (archive_read_open_filename(reader, archive_path.c_str(), 128 * 1024) == ARCHIVE_OK) {
    vessmark::ReleaseTree tree(destination, {});
    result = {};
    archive_entry* entry = nullptr;
    int read = ARCHIVE_OK;
    while (result && (read = archive_read_next_header(reader, &entry)) == ARCHIVE_OK) {
      const char* name = archive_entry_pathname(entry);
      if (archive_entry_filetype(entry) == AE_IFDIR) {
        result = tree.add_folder(name);
        continue;
      }
      result = tree.begin_file(name, static_cast<std::uint64_t>(archive_entry_size(entry)), archive_entry_perm(entry));
      const void* data = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      while (result && archive_read_data_block(reader, &data, &size, &offset) == ARCHIVE_OK) {
        result = tree.write(static_cast<std::uint64_t>(offset), {static_cast<const char*>(data), size});
      }
      if (result) result = tree.end_file();
    }
    if (result) result = read == ARCHIVE_EOF ? tree.finish() : vessmark::fail(archive_error_string(reader));
  }
  archive_read_free(reader);
  return result;
}

// Processor time of this process (the unpack runs on one thread): a busy machine changes it far
// less than the wall clock.
double cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

template <class Unpack>
double seconds(const fs::path& folder, Unpack unpack) {
  const fs::path destination = folder / "unpacked";
  fs::remove_all(destination);
  fs::create_directory(destination);
  const double start = cpu_seconds();
  const Status unpacked = unpack(destination);
  const double took = cpu_seconds() - start;
  if (!unpacked) {
    std::fprintf(stderr, "unpack failed: %s\n", unpacked.error().c_str());
    std::exit(1);
  }
  return took;
}

double wall_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Flushes the file system that holds `folder`, so that no write of an earlier run is left for
// the next one to pay.
void flush(const fs::path& folder) {
  const int handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle >= 0) {
    ::syncfs(handle);
    ::close(handle);
  }
}

bool run(const std::vector<std::string>& args, const fs::path& log) {
  const pid_t child = bench::spawn(args, bench::environment(), log, bench::Log::append);
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder on a disk: the temporary folder unless it is in memory, else the current one.
fs::path disk_folder() {
  struct statfs info {};
  const fs::path temp = fs::temp_directory_path();
  const fs::path base = ::statfs(temp.c_str(), &info) == 0 && info.f_type != TMPFS_MAGIC ? temp : fs::current_path();
  std::string pattern = (base / "vessmark-release-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::exit(1);
  return pattern;
}

// The wall-clock time of `unpack` into a new, empty folder, flush included.
template <class Unpack>
double wall_seconds_of(const fs::path& folder, Unpack unpack) {
  const fs::path destination = folder / "unpacked";
  fs::remove_all(destination);
  fs::create_directory(destination);
  flush(folder);
  const double start = wall_seconds();
  if (!unpack(destination)) {
    std::fprintf(stderr, "unpack failed in %s\n", folder.c_str());
    std::exit(1);
  }
  return wall_seconds() - start;
}

void compare_small_files() {
  const fs::path folder = disk_folder();
  const fs::path archive = folder / "release.tar.gz";
  const fs::path log = folder / "tar.log";
  std::ofstream(archive, std::ios::binary) << small_files_archive();
  std::vector<double> ours;
  std::vector<double> baseline;
  for (int i = 0; i < 5; ++i) {
    ours.push_back(wall_seconds_of(folder, [&](const fs::path& to) { return static_cast<bool>(vessmark::unpack_release_archive(archive, to)); }));
    baseline.push_back(wall_seconds_of(folder, [&](const fs::path& to) {
      return run({"/usr/bin/tar", "-xzf", archive.string(), "-C", to.string()}, log) &&
             run({"/usr/bin/sync", "-f", to.string()}, log);
    }));
  }
  std::printf("%u small files on %s, wall-clock seconds, min / median / max of five:\n", small_file_count, folder.parent_path().c_str());
  std::fflush(stdout);
  bench::print_row("unpack", ours, 3, 22);
  bench::print_row("tar -xzf + sync -f", baseline, 3, 22);
  std::sort(ours.begin(), ours.end());
  std::sort(baseline.begin(), baseline.end());
  std::cout << "  ratio ours/baseline (medians) " << std::setprecision(2) << ours[2] / baseline[2] << std::endl;
  fs::remove_all(folder);
}

}  // namespace

int main() {
  compare_small_files();
  const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string pattern = (base / "vessmark-release-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path folder = pattern;
  const fs::path archive = folder / "release.tar.gz";
  {
    const std::string bytes = release_archive();
    std::ofstream(archive, std::ios::binary) << bytes;
  }
  // Turn about, best of five each, so a busy moment of the machine hits both alike.
  double baseline = 1e30;
  double ours = 1e30;
  for (int i = 0; i < 5; ++i) {
    baseline = std::min(baseline, seconds(folder, [&](const fs::path& to) { return baseline_unpack(archive, to); }));
    ours = std::min(ours, seconds(folder, [&](const fs::path& to) { return vessmark::unpack_release_archive(archive, to); }));
  }
  std::printf("256 MiB release (%.0f MiB gzip): unpack %.3f s, baseline %.3f s of processor time, ratio ours/baseline %.2f\n",
              static_cast<double>(fs::file_size(archive)) / (1 << 20), ours, baseline, ours / baseline);
  fs::remove_all(folder);
  return 0;
}
