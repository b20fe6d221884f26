// The release archive reader: whatever the archive holds, nothing is made or changed outside the
// folder it unpacks into, and no link it makes resolves outside that folder (also when the unpack
// fails half-way: the install removes the folder only afterwards). Every call of the unpack that
// changes the file system is checked where it is made (support/write_watch.hpp), so a write to
// "../../x", to an absolute path or through a link is caught wherever it would land. An unpack
// that succeeds made only folders, files and links, files without set-user-id, set-group-id or
// sticky bits, and no more bytes than the cap. The input is the tar stream, gzip-compressed here,
// so the fuzzer works on the tar headers; an input that is already gzip goes in as it is.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "fixtures/tar_writer.hpp"
#include "launcher_update/release_archive.hpp"
#include "support/fuzz_support.hpp"
#include "support/write_watch.hpp"

namespace {

namespace fs = std::filesystem;
using vessmark::fuzz::expect;

constexpr std::string_view sentinel_text = "the file beside the release";
constexpr vessmark::ArchiveLimits limits{1u << 20, 1000};

bool is_inside(const fs::path& path, const fs::path& folder) {
  const fs::path rest = path.lexically_normal().lexically_relative(folder);
  return !rest.empty() && *rest.begin() != ".." && rest.is_relative();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = vessmark::fuzz::as_text(data, size);
  const fs::path root = vessmark::fuzz::scratch_folder() / "run";
  fs::remove_all(root);
  fs::create_directories(root / "unpacked");
  const fs::path unpacked = fs::canonical(root / "unpacked");
  vessmark::fuzz::write_scratch_file(root / "beside.txt", sentinel_text);
  vessmark::fuzz::write_scratch_file(root / "release.tar.gz", input.starts_with("\x1f\x8b") ? std::string(input) : vessmark::test::gzip(input));

  std::uint64_t checked = 0;
  const auto result = [&] {
    const vessmark::fuzz::WriteWatch watch(unpacked);
    auto unpacked_result = vessmark::unpack_release_archive(root / "release.tar.gz", root / "unpacked", limits);
    checked = watch.checked();
    return unpacked_result;
  }();
  if (!result) expect(!result.error().empty(), "a refused archive says why");
  // The watch sees the unpack's calls: an unpack that made something was checked.
  if (!fs::is_empty(unpacked)) expect(checked > 0, "the write watch is in force");

  // Nothing beside the folder changed.
  std::set<std::string> beside;
  for (const auto& entry : fs::directory_iterator(root)) beside.insert(entry.path().filename().string());
  expect(beside == std::set<std::string>{"beside.txt", "release.tar.gz", "unpacked"}, "nothing is made beside the folder");
  struct stat info {};
  expect(::lstat((root / "beside.txt").c_str(), &info) == 0 && S_ISREG(info.st_mode), "the file beside stays a file");
  std::ifstream in(root / "beside.txt", std::ios::binary);
  const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  expect(kept == sentinel_text, "the file beside keeps its bytes", kept);

  std::uint64_t bytes = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(unpacked, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::path path = it->path();
    expect(::lstat(path.c_str(), &info) == 0, "what the walk finds exists", path.string());
    if (S_ISLNK(info.st_mode)) {
      // The system's own resolution where the path exists, the lexical one past that.
      std::error_code loop;
      const fs::path resolved = fs::weakly_canonical(path.parent_path() / fs::read_symlink(path), loop);
      if (!loop) expect(resolved == unpacked || is_inside(resolved, unpacked), "a link resolves inside", path.string());
    } else if (S_ISREG(info.st_mode)) {
      bytes += static_cast<std::uint64_t>(info.st_size);
      if (result) expect((info.st_mode & 07000) == 0, "a file has no special mode bits", path.string());
    } else if (result) {
      expect(S_ISDIR(info.st_mode), "only folders, files and links are made", path.string());
    }
  }
  expect(!error, "the unpacked folder can be walked", error.message());
  if (result) expect(bytes <= limits.max_bytes, "the unpacked bytes stay under the cap");
  return 0;
}
