#include "launcher_update/release_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <span>
#include <string>

#include "core/file_io.hpp"
#include "core/os_error.hpp"
#include "launcher_update/tar_headers.hpp"

namespace vessmark {
namespace {

constexpr std::size_t read_block = 128 * 1024;
constexpr std::size_t inflate_block = 64 * 1024;
// How far past the start of an entry's headers libarchive is given the tar stream while it reads
// them. A release entry's headers take a few hundred bytes (a long name, a few pax records); what
// libarchive reads there it keeps in memory, and a sparse map costs it twelve times its length,
// so a crafted chain of headers or a long map would otherwise cost hundreds of MiB before the
// header check could refuse it.
constexpr std::uint64_t header_bound = 256 << 10;
// The window the header check looks at reaches back to the start of the headers.
constexpr std::size_t header_window = header_bound + 2 * inflate_block;
// What may follow the end blocks of the tar: tools pad the archive to a whole record (10 KiB
// unless told otherwise).
constexpr std::uint64_t max_trailing_bytes = 1 << 20;
constexpr const char* headers_too_long_text =
    "the release archive holds an entry whose headers are longer than the launcher reads";
// The error number libarchive gives a stream that is no archive of the enabled formats ("file
// format" errors: EILSEQ where the system has no EFTYPE). A broken gzip stream gives another.
constexpr int not_an_archive_errno = EILSEQ;

struct ArchiveCloser {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveCloser>;

// Pax names are UTF-8, and libarchive converts them to the thread's character set: under the "C"
// locale a name outside ASCII would not convert. The unpack reads them as UTF-8 whatever locale
// the process runs in, so a release unpacks the same in the launcher and in its tests.
class Utf8Names {
 public:
  Utf8Names() {
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 != static_cast<locale_t>(nullptr)) previous_ = ::uselocale(utf8);
  }
  ~Utf8Names() {
    if (previous_ != static_cast<locale_t>(nullptr)) ::uselocale(previous_);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(nullptr);
};

Status damaged(archive* reader) {
  const char* text = archive_error_string(reader);
  return fail(std::string("the release archive is damaged: ") + (text && *text ? text : "unreadable"));
}

// The gzip file inflated by zlib, which checks each member's CRC-32 and length at its end
// (libarchive's gzip filter checks neither: a changed byte would unpack). Members follow one
// another as gzip writes them; anything else after the first is damage.
class GzipStream {
 public:
  explicit GzipStream(int file) : file_(file) {}
  ~GzipStream() {
    if (started_) inflateEnd(&stream_);
  }
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // The next piece of the tar stream, valid until the next call; empty at the end of the last
  // member, once every check has passed.
  Result<std::span<const char>> next() {
    while (true) {
      if (stream_.avail_in == 0 && !input_ended_) {
        if (auto read = fill(); !read) return fail(read.error());
      }
      if (member_ended_) {
        if (stream_.avail_in == 0) return std::span<const char>{};
        if (stream_.next_in[0] != 0x1f) return fail(damage("the gzip stream is followed by other data"));
        if (inflateReset(&stream_) != Z_OK) return fail(damage("the gzip stream cannot be read"));
        member_ended_ = false;
      }
      if (!started_) {
        if (inflateInit2(&stream_, 15 + 16) != Z_OK) return fail("the release archive cannot be read: out of memory");
        started_ = true;
      }
      stream_.next_out = reinterpret_cast<Bytef*>(out_.get());
      stream_.avail_out = inflate_block;
      const int inflated = inflate(&stream_, Z_NO_FLUSH);
      const std::size_t produced = inflate_block - stream_.avail_out;
      if (inflated == Z_STREAM_END) {
        member_ended_ = true;
      } else if (inflated == Z_BUF_ERROR || (inflated == Z_OK && produced == 0)) {
        // zlib needs more input than there is.
        if (input_ended_ && stream_.avail_in == 0) return fail(damage("the gzip stream is cut short"));
      } else if (inflated != Z_OK) {
        return fail(inflate_failure(inflated));
      }
      if (produced > 0) return std::span<const char>(out_.get(), produced);
    }
  }

 private:
  static std::string damage(std::string_view what) { return "the release archive is damaged: " + std::string(what); }

  // Which check failed, in the archive's terms rather than zlib's.
  std::string inflate_failure(int code) const {
    if (code == Z_MEM_ERROR) return "the release archive cannot be read: out of memory";
    const std::string_view text = stream_.msg ? stream_.msg : "";
    if (text == "incorrect data check") return damage("the gzip checksum (CRC-32) does not match");
    if (text == "incorrect length check") return damage("the gzip length does not match");
    if (text == "incorrect header check") return damage("the gzip stream is followed by other data");
    return damage("bad gzip data (" + std::string(text.empty() ? "unreadable" : text) + ")");
  }

  Status fill() {
    ssize_t read = 0;
    do {
      read = ::read(file_, in_.get(), read_block);
    } while (read < 0 && errno == EINTR);
    if (read < 0) return fail("the release archive cannot be read: " + os_error_text(errno));
    input_ended_ = read == 0;
    stream_.next_in = reinterpret_cast<Bytef*>(in_.get());
    stream_.avail_in = static_cast<uInt>(read);
    return {};
  }

  int file_;
  z_stream stream_{};
  bool started_ = false;
  bool input_ended_ = false;
  bool member_ended_ = false;
  std::unique_ptr<char[]> in_ = std::make_unique_for_overwrite<char[]>(read_block);
  std::unique_ptr<char[]> out_ = std::make_unique_for_overwrite<char[]>(inflate_block);
};

// The tar stream on its way from zlib to libarchive's tar reader: each piece passes through the
// window, so the header check sees the very bytes the tar reader parsed, and no further than
// `limit` while the tar reader reads an entry's headers.
struct TarFeed {
  explicit TarFeed(int file) : gzip(file) {}
  GzipStream gzip;
  TarWindow window{header_window};
  std::span<const char> pending;  // of zlib's last piece, what the window has not taken yet
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  std::string failure;            // what went wrong in the feed, once it has
};

la_ssize_t read_tar_bytes(archive*, void* client, const void** buffer) {
  auto& feed = *static_cast<TarFeed*>(client);
  if (feed.pending.empty()) {
    auto piece = feed.gzip.next();
    if (!piece) {
      feed.failure = piece.error();
      return ARCHIVE_FATAL;
    }
    if (piece->empty()) {
      feed.window.mark_ended();
      return 0;
    }
    feed.pending = *piece;
  }
  if (feed.window.end() >= feed.limit) {
    feed.failure = headers_too_long_text;
    return ARCHIVE_FATAL;
  }
  const auto allowed = static_cast<std::size_t>(std::min<std::uint64_t>(feed.pending.size(), feed.limit - feed.window.end()));
  const std::span<const char> kept = feed.window.append(feed.pending.first(allowed));
  feed.pending = feed.pending.subspan(kept.size());
  *buffer = kept.data();
  return static_cast<la_ssize_t>(kept.size());
}

// After the tar's end: the rest of the gzip stream is read through, so that its checks run, and
// only a padding's worth of it may follow what the tar reader took.
Status read_to_the_end(archive* reader, TarFeed& feed) {
  const la_int64_t consumed = archive_filter_bytes(reader, 0);
  std::uint64_t total = feed.window.end() + feed.pending.size();
  while (true) {
    if (consumed < 0 || total - static_cast<std::uint64_t>(consumed) > max_trailing_bytes) {
      return fail("the release archive is damaged: too much data follows its end");
    }
    auto piece = feed.gzip.next();
    if (!piece) return fail(piece.error());
    if (piece->empty()) return {};
    total += piece->size();
  }
}

// The header blocks the tar reader has just read, looked at where it read them.
Result<PaxNames> check_headers(archive* reader, const TarFeed& feed, bool at_end) {
  const la_int64_t position = archive_read_header_position(reader);
  const la_int64_t consumed = archive_filter_bytes(reader, 0);
  if (position < 0 || consumed < position) return fail("the release archive is damaged: its headers cannot be found");
  return check_tar_headers(feed.window, static_cast<std::uint64_t>(position), static_cast<std::uint64_t>(consumed), at_end);
}

Status refused_kind(const char* name) { return fail(unknown_kind_text + std::string(name)); }

// libarchive hands over a pax name in its composed (NFC) form: a release keeps its names exactly,
// so an entry whose name or link target is not one its records give is refused.
Status check_kept(const char* got, const std::vector<std::string>& given) {
  if (given.empty() || std::find(given.begin(), given.end(), got) != given.end()) return {};
  return fail("the release archive holds a name the launcher cannot keep as it is: " + given.back());
}

Status copy_file_data(archive* reader, ReleaseTree& tree) {
  while (true) {
    const void* data = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int read = archive_read_data_block(reader, &data, &size, &offset);
    if (read == ARCHIVE_EOF) return tree.end_file();
    if (read != ARCHIVE_OK || offset < 0) return damaged(reader);
    if (auto written = tree.write(static_cast<std::uint64_t>(offset), {static_cast<const char*>(data), size}); !written) {
      return written;
    }
  }
}

// One entry as libarchive read it: its kind decides what the tree makes of it. A hard link names
// another entry's data and is no kind a release needs; devices, FIFOs and sockets never are.
Status add_entry(archive* reader, archive_entry* entry, const PaxNames& given, ReleaseTree& tree) {
  const char* name = archive_entry_pathname(entry);
  if (name == nullptr) return fail("the release archive holds an entry without a name");
  if (auto kept = check_kept(name, given.names); !kept) return kept;
  if (archive_entry_hardlink(entry) != nullptr) return refused_kind(name);
  switch (archive_entry_filetype(entry)) {
    case AE_IFDIR:
      return tree.add_folder(name);
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr) target = "";
      if (auto kept = check_kept(target, given.targets); !kept) return kept;
      return tree.add_link(name, target);
    }
    case AE_IFREG: {
      const la_int64_t size = archive_entry_size(entry);
      if (!archive_entry_size_is_set(entry) || size < 0) return fail(bad_size_text);
      if (auto begun = tree.begin_file(name, static_cast<std::uint64_t>(size), archive_entry_perm(entry)); !begun) {
        return begun;
      }
      return copy_file_data(reader, tree);
    }
    default:
      return refused_kind(name);
  }
}

Status read_entries(archive* reader, TarFeed& feed, ReleaseTree& tree) {
  bool first = true;
  while (true) {
    // The rest of the entry before (data a folder's header gave a size, a file's padding) is
    // passed over first, so that the bound below counts from where the next headers start.
    if (!first && archive_read_data_skip(reader) != ARCHIVE_OK) {
      if (!feed.failure.empty()) return fail(feed.failure);
      return damaged(reader);
    }
    const la_int64_t start = archive_filter_bytes(reader, 0);
    if (start < 0) return damaged(reader);
    feed.limit = static_cast<std::uint64_t>(start) + header_bound;
    archive_entry* entry = nullptr;
    const int read = archive_read_next_header(reader, &entry);
    feed.limit = std::numeric_limits<std::uint64_t>::max();
    if (!feed.failure.empty()) return fail(feed.failure);
    if (read == ARCHIVE_EOF) {
      if (first) return fail(invalid_release_format_text);
      if (auto checked = check_headers(reader, feed, true); !checked) return fail(checked.error());
      if (auto rest = read_to_the_end(reader, feed); !rest) return rest;
      return tree.finish();
    }
    // A warning means libarchive passed over something it could not read (a malformed pax record,
    // a name it could not convert): the entry is not what the archive says, so nothing is made.
    if (read != ARCHIVE_OK) {
      // A stream that unpacks but is no tar at all is no release; a broken gzip stream is damage.
      if (first && archive_errno(reader) == not_an_archive_errno) return fail(invalid_release_format_text);
      return damaged(reader);
    }
    first = false;
    auto checked = check_headers(reader, feed, false);
    if (!checked) return fail(checked.error());
    if (auto counted = tree.count_entry(); !counted) return counted;
    if (auto added = add_entry(reader, entry, *checked, tree); !added) {
      return feed.failure.empty() ? added : fail(feed.failure);
    }
  }
}

}  // namespace

Status unpack_release_archive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                              ArchiveLimits limits) {
  auto file = open_regular_file(archive);
  if (!file) return fail(file.error());
  unsigned char magic[2] = {};
  if (::pread(file->file.get(), magic, sizeof magic, 0) != 2 || magic[0] != 0x1f || magic[1] != 0x8b) {
    return fail(invalid_release_format_text);
  }
  Utf8Names utf8_names;
  // Only what a release is made of: libarchive's tar reader, on the bytes zlib inflates.
  ArchiveReader tar(archive_read_new());
  if (!tar) return fail("the release archive cannot be read: out of memory");
  if (archive_read_support_format_tar(tar.get()) != ARCHIVE_OK) return damaged(tar.get());
  TarFeed feed(file->file.get());
  feed.limit = header_bound;
  if (archive_read_open(tar.get(), &feed, nullptr, read_tar_bytes, nullptr) != ARCHIVE_OK) {
    if (!feed.failure.empty()) return fail(feed.failure);
    if (archive_errno(tar.get()) == not_an_archive_errno) return fail(invalid_release_format_text);
    return damaged(tar.get());
  }
  ReleaseTree tree(destination, limits);
  return read_entries(tar.get(), feed, tree);
}

}  // namespace vessmark
