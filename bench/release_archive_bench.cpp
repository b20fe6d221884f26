// Compares the release archive unpack with a baseline in the same run, on the same 256 MiB release
// (four large files and 2048 small ones, gzip level 1): the baseline is one libarchive reader (gzip
// filter and tar) handing the entries to the same release rules, without the tar stream passing
// through the header window and without the header check. Unpacks into the machine's memory
// folder where it has one, so the disk does not drown the difference. Prints the processor times
// and the ratio ours/baseline; not a test.
#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/tar_writer.hpp"
#include "launcher_update/release_archive.hpp"
#include "launcher_update/release_tree.hpp"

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

}  // namespace

int main() {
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
