#pragma once
// The one look the launcher takes at a release's raw tar headers. libarchive reads every tar
// dialect, and reads some forms quietly that a release never holds: it passes over a GNU volume
// label, reads sizes in base-256 form, ends a pax name at a NUL byte inside it (the entry would
// unpack under another name than the archive gives), and reads a header of a type it does not know
// as a regular file. An archive that holds one is not what a release is, or would unpack other
// than it reads, so the launcher refuses it. It looks only at the header blocks libarchive has just
// read for one entry (and the pax records among them), never at data, and leaves the dialects,
// sparse forms, checksums and the entry's meaning to libarchive. The fields of the old GNU sparse
// form are refused in a header of any type: libarchive reads them in every GNU header (a plain
// file header with them unpacks as a longer sparse file), other readers only in a sparse one. And
// the pax names are handed back byte for byte: libarchive composes a name's characters on the way
// (its NFC form), so the unpack compares what it got against them.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace vessmark {

inline constexpr const char* unknown_kind_text =
    "the release archive holds an entry of a kind the launcher does not install: ";
inline constexpr const char* bad_size_text = "the release archive is damaged: a bad size";
inline constexpr const char* cut_short_text = "the release archive is cut short: its end blocks are missing";

// The last bytes of the tar stream as they pass to libarchive: at least `keep` bytes before the
// end (all of them while fewer have passed), so the headers of the entry libarchive has just read
// are still there to look at. The bytes sit in chunks (64 KiB) that are reused once the window
// has moved past them: each byte is copied once, and memory stays below keep plus two chunks. Not
// thread-safe.
class TarWindow {
 public:
  explicit TarWindow(std::size_t keep, std::size_t chunk_size = 64 << 10) : keep_(keep), chunk_size_(chunk_size) {}

  // Copies the start of `piece` (as much as fits the current chunk) to the end of the stream and
  // returns where the window keeps it: valid until the next append.
  std::span<const char> append(std::span<const char> piece);
  // The stream has no more bytes.
  void mark_ended() { ended_ = true; }

  // A copy of the bytes at [offset, offset + size), or nothing when the window does not hold them
  // all.
  std::optional<std::string> bytes(std::uint64_t offset, std::uint64_t size) const;
  // The offset just past the last byte added.
  std::uint64_t end() const { return end_; }
  bool ended() const { return ended_; }

 private:
  std::size_t keep_;
  std::size_t chunk_size_;
  std::deque<std::unique_ptr<char[]>> chunks_;  // each full but the last
  std::uint64_t start_ = 0;                     // the stream offset of chunks_.front()[0]
  std::uint64_t end_ = 0;
  bool ended_ = false;
};

// The names an entry's pax records give, as the archive holds them.
struct PaxNames {
  std::vector<std::string> names;    // "path" and "GNU.sparse.name"
  std::vector<std::string> targets;  // "linkpath"
};

// Checks the header blocks libarchive read in one call for its next entry: from `position` (where
// it began to read them) through the entry's own header, none past `consumed` (how far it has
// read). With `at_end` libarchive found no further entry, and the blocks must lead to the end of
// the archive instead: two blocks of zeros. Headers the window no longer holds, or a walk that does
// not line up with libarchive's, are refused: a crafted archive cannot make the check look at other
// bytes than libarchive read.
Result<PaxNames> check_tar_headers(const TarWindow& window, std::uint64_t position, std::uint64_t consumed, bool at_end);

}  // namespace vessmark
