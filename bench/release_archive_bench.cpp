// Compares the release archive unpack with baselines in the same run; not a test. Goals:
//   - beside another program writing a large file to the same file system without flushing it
//     (dd, 4,000 MiB), the unpack of a release of 3,000 small files to disk, flush included, takes
//     at most 3x its time alone (medians): it flushes each file and folder it wrote and waits for
//     nothing else, so a self-update never stalls for gigabytes that a game or a download left to
//     be written. It still shares the disk's queue and the journal with the other program's
//     write-back, which made it 1-2x its time alone here. The baseline, `tar -xzf` followed by
//     `sync -f` (one flush of the whole file system), waits for all that the other program wrote
//     by then, 6-17x its time alone here; its ratio is printed beside. 4,000 MiB stays under the
//     kernel's dirty limit on a 24 GiB machine (a fifth of the memory); past it the kernel slows
//     every program that writes, this unpack too (8,000 MiB: 4.8x alone, the baseline 16x).
//   - on an otherwise idle disk the same unpack takes at most 4x `tar -xzf` + `sync -f`. One flush
//     of everything is the cheapest way to make the files durable there, while a flush of each file
//     costs the disk a cache flush of its own: those flushes wait together, which keeps them to a
//     few times one flush; one after another they took about ten times as long.
//   - processor time on the same 256 MiB release (four large files and 2048 small ones, gzip level
//     1) at most 1.25x one libarchive reader (gzip filter and tar) handing the entries to the same
//     release rules without zlib's checks, the header window and the header check: the checks that
//     keep a damaged or crafted release out may read the stream once more, not cost a second
//     unpack. Unpacks into the machine's memory folder where it has one, so the disk does not drown
//     the difference.
// The disk figures use the temporary folder, or the current folder where that is in memory.
//
//   release_archive_bench [MiB the other program writes]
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
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "figures.hpp"
#include "fixtures/tar_writer.hpp"
#include "launcher_update/release_archive.hpp"
#include "launcher_update/release_tree.hpp"
#include "other_writer.hpp"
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

// The wall-clock time of `unpack` into a new, empty folder, flush included; with `writer_mib`,
// beside another program writing that many MiB to the same file system (`outlasted` turns false
// when the other program ended before the unpack did).
template <class Unpack>
double wall_seconds_of(const fs::path& folder, Unpack unpack, std::uint64_t writer_mib, bool& outlasted) {
  const fs::path destination = folder / "unpacked";
  const fs::path written = folder / "other-program";
  fs::remove_all(destination);
  fs::create_directory(destination);
  flush(folder);
  const pid_t writer = writer_mib > 0 ? bench::start_writer(written, writer_mib) : 0;
  const double start = wall_seconds();
  const bool unpacked = unpack(destination);
  const double took = wall_seconds() - start;
  if (writer_mib > 0) outlasted = bench::stop_writer(writer, written) && outlasted;
  if (!unpacked) {
    std::fprintf(stderr, "unpack failed in %s\n", folder.c_str());
    std::exit(1);
  }
  return took;
}

void compare_small_files(std::uint64_t writer_mib) {
  const fs::path folder = disk_folder();
  const fs::path archive = folder / "release.tar.gz";
  const fs::path log = folder / "tar.log";
  std::ofstream(archive, std::ios::binary) << small_files_archive();
  const auto ours = [&](const fs::path& to) {
    return static_cast<bool>(vessmark::unpack_release_archive(archive, to));
  };
  const auto baseline = [&](const fs::path& to) {
    return run({"/usr/bin/tar", "-xzf", archive.string(), "-C", to.string()}, log) &&
           run({"/usr/bin/sync", "-f", to.string()}, log);
  };
  // Turn about, so a busy moment of the machine hits every side alike.
  std::vector<double> ours_alone, baseline_alone, ours_beside, baseline_beside;
  bool outlasted = true;
  for (int i = 0; i < 5; ++i) {
    ours_alone.push_back(wall_seconds_of(folder, ours, 0, outlasted));
    baseline_alone.push_back(wall_seconds_of(folder, baseline, 0, outlasted));
    ours_beside.push_back(wall_seconds_of(folder, ours, writer_mib, outlasted));
    baseline_beside.push_back(wall_seconds_of(folder, baseline, writer_mib, outlasted));
  }
  fs::remove_all(folder);
  std::printf("%u small files on %s, wall-clock seconds, min / median / max of five:\n", small_file_count,
              folder.parent_path().c_str());
  std::fflush(stdout);
  bench::print_row("unpack alone", ours_alone, 3, 44);
  bench::print_row("tar -xzf + sync -f alone", baseline_alone, 3, 44);
  const std::string beside = " beside a " + std::to_string(writer_mib) + " MiB writer";
  bench::print_row("unpack" + beside, ours_beside, 3, 44);
  bench::print_row("tar -xzf + sync -f" + beside, baseline_beside, 3, 44);
  using bench::median;
  std::printf("  beside the other program / alone (medians): unpack %.2f (goal <= 3), tar -xzf + sync -f %.2f%s\n",
              median(ours_beside) / median(ours_alone), median(baseline_beside) / median(baseline_alone),
              outlasted ? "" : " (the other program ended its writing before an unpack ended)");
  std::printf("  idle disk, ratio unpack / tar -xzf + sync -f (medians) %.2f (goal <= 4)\n",
              median(ours_alone) / median(baseline_alone));
}

}  // namespace

int main(int argc, char** argv) {
  compare_small_files(argc > 1 ? std::stoull(argv[1]) : 4000);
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
  std::printf(
      "256 MiB release (%.0f MiB gzip): unpack %.3f s, baseline %.3f s of processor time, ratio ours/baseline "
      "%.2f (goal <= 1.25)\n",
      static_cast<double>(fs::file_size(archive)) / (1 << 20), ours, baseline, ours / baseline);
  fs::remove_all(folder);
  return 0;
}
