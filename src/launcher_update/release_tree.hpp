#pragma once
// The folder a release unpacks into, and the rules every entry of the archive meets before anything
// of it reaches the disk. The archive reader only tells entries apart; what may be made, where and
// how much, is decided here, each rule in one place:
//   names     relative, no "..", no root, no backslash, control character or NUL;
//   links     the target stays inside from the link's own folder (see add_link);
//   writes    nothing is made below a link, and nothing is made over what is already there;
//   modes     files get 0755 or 0644, folders 0755: never set-user-id, set-group-id or sticky;
//   caps      the entry count and the unpacked bytes, in checked arithmetic.
// Files are created new, never through a link (core/durable_files.hpp), each sets out for the disk
// as it is closed, and finish() flushes every file and folder of the destination (flush_tree), so a
// power cut after it cannot leave a half-written release behind the swap. (A flush per file, one
// after another as each was closed, made the unpack of a release of many small files take many
// times longer.)
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_descriptor.hpp"
#include "core/result.hpp"

namespace vessmark {

struct ArchiveLimits {
  std::uint64_t max_bytes = std::uint64_t{2} << 30;  // all files together, unpacked
  std::uint64_t max_entries = 100'000;
};

// Names and link targets longer than this are no part of a launcher release.
inline constexpr std::size_t max_release_name = 4096;

// One release being unpacked into an empty folder. Not thread-safe; one unpack, one thread.
class ReleaseTree {
 public:
  ReleaseTree(std::filesystem::path destination, ArchiveLimits limits);

  // Counts one entry of the archive against the cap, whatever its kind.
  Status count_entry();

  Status add_folder(std::string_view name);
  Status add_link(std::string_view name, std::string_view target);

  // A regular file of `size` bytes, filled by write() and closed by end_file(). Only the parts
  // that hold data are written; the rest reads as zeros (sparse entries give such parts).
  Status begin_file(std::string_view name, std::uint64_t size, mode_t mode);
  Status write(std::uint64_t offset, std::span<const char> bytes);
  Status end_file();

  // Flushes everything made to disk: every file and folder of the destination. After the last
  // entry.
  Status finish();

 private:
  Result<std::vector<std::string>> parts_of(std::string_view name) const;
  Status make_parents(const std::vector<std::string>& parts, std::string_view name);
  Status make_folder(const std::string& relative, std::string_view name);

  std::filesystem::path destination_;
  ArchiveLimits limits_;
  std::uint64_t entries_ = 0;
  std::uint64_t unpacked_ = 0;
  std::set<std::string> links_;
  // The file being written.
  FileDescriptor file_;
  std::string file_name_;
  std::uint64_t file_size_ = 0;
  std::filesystem::perms file_permissions_ = std::filesystem::perms(0644);
};

}  // namespace vessmark
