#include "launcher_update/release_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <span>
#include <string>

#include "core/file_io.hpp"
#include "launcher_update/tar_headers.hpp"

namespace vessmark {
namespace {

constexpr std::size_t read_block = 128 * 1024;
// How much of the tar stream stays at hand for the header check. libarchive reads an extension
// header (pax records, a long name) of 1 MiB at most; a release entry's headers take a few hundred
// bytes. 8 MiB holds a chain of every kind of extension header several times over.
constexpr std::size_t header_window = 8 << 20;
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

// The tar stream between the two readers: one libarchive reader with only the gzip filter reads
// the file as raw bytes, and each piece passes through the window on its way to the tar reader, so
// the header check sees the very bytes the tar reader parsed.
struct TarFeed {
  archive* gzip = nullptr;
  TarWindow window{header_window};
  std::span<const char> pending;  // of the gzip reader's last piece, what the window has not taken yet
  std::string failure;            // what went wrong in the gzip reader, once it has
};

la_ssize_t read_tar_bytes(archive*, void* client, const void** buffer) {
  auto& feed = *static_cast<TarFeed*>(client);
  while (feed.pending.empty()) {
    const void* data = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int read = archive_read_data_block(feed.gzip, &data, &size, &offset);
    if (read == ARCHIVE_EOF) {
      feed.window.mark_ended();
      return 0;
    }
    if (read != ARCHIVE_OK || offset < 0 || static_cast<std::uint64_t>(offset) != feed.window.end()) {
      feed.failure = damaged(feed.gzip).error();
      return ARCHIVE_FATAL;
    }
    feed.pending = {static_cast<const char*>(data), size};
  }
  const std::span<const char> kept = feed.window.append(feed.pending);
  feed.pending = feed.pending.subspan(kept.size());
  *buffer = kept.data();
  return static_cast<la_ssize_t>(kept.size());
}

// The header blocks the tar reader has just read, looked at where it read them.
Status check_headers(archive* reader, const TarFeed& feed, bool at_end) {
  const la_int64_t position = archive_read_header_position(reader);
  const la_int64_t consumed = archive_filter_bytes(reader, 0);
  if (position < 0 || consumed < position) return fail("the release archive is damaged: its headers cannot be found");
  return check_tar_headers(feed.window, static_cast<std::uint64_t>(position), static_cast<std::uint64_t>(consumed), at_end);
}

Status refused_kind(const char* name) { return fail(unknown_kind_text + std::string(name)); }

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
Status add_entry(archive* reader, archive_entry* entry, ReleaseTree& tree) {
  const char* name = archive_entry_pathname(entry);
  if (name == nullptr) return fail("the release archive holds an entry without a name");
  if (archive_entry_hardlink(entry) != nullptr) return refused_kind(name);
  switch (archive_entry_filetype(entry)) {
    case AE_IFDIR:
      return tree.add_folder(name);
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(entry);
      return tree.add_link(name, target ? target : "");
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

Status read_entries(archive* reader, const TarFeed& feed, ReleaseTree& tree) {
  bool first = true;
  while (true) {
    archive_entry* entry = nullptr;
    const int read = archive_read_next_header(reader, &entry);
    if (!feed.failure.empty()) return fail(feed.failure);
    if (read == ARCHIVE_EOF) {
      if (first) return fail(invalid_release_format_text);
      if (auto checked = check_headers(reader, feed, true); !checked) return checked;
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
    if (auto checked = check_headers(reader, feed, false); !checked) return checked;
    if (auto counted = tree.count_entry(); !counted) return counted;
    if (auto added = add_entry(reader, entry, tree); !added) return added;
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
  // Only what a release is made of: libarchive's gzip filter (in-process, never an outside
  // program: a warning here means it would fall back to one), read as raw bytes...
  ArchiveReader gzip(archive_read_new());
  ArchiveReader tar(archive_read_new());
  if (!gzip || !tar) return fail("the release archive cannot be read: out of memory");
  if (archive_read_support_filter_gzip(gzip.get()) != ARCHIVE_OK ||
      archive_read_support_format_raw(gzip.get()) != ARCHIVE_OK) {
    const char* text = archive_error_string(gzip.get());
    return fail(std::string("the release archive cannot be read: ") + (text ? text : "no gzip reader"));
  }
  archive_entry* stream = nullptr;
  if (archive_read_open_fd(gzip.get(), file->file.get(), read_block) != ARCHIVE_OK ||
      archive_read_next_header(gzip.get(), &stream) != ARCHIVE_OK) {
    if (archive_errno(gzip.get()) == not_an_archive_errno) return fail(invalid_release_format_text);
    return damaged(gzip.get());
  }
  // ...and its tar reader on those bytes.
  if (archive_read_support_format_tar(tar.get()) != ARCHIVE_OK) return damaged(tar.get());
  TarFeed feed;
  feed.gzip = gzip.get();
  if (archive_read_open(tar.get(), &feed, nullptr, read_tar_bytes, nullptr) != ARCHIVE_OK) {
    if (!feed.failure.empty()) return fail(feed.failure);
    if (archive_errno(tar.get()) == not_an_archive_errno) return fail(invalid_release_format_text);
    return damaged(tar.get());
  }
  ReleaseTree tree(destination, limits);
  return read_entries(tar.get(), feed, tree);
}

}  // namespace vessmark
