#include "launcher_update/release_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/file_io.hpp"
#include "core/os_error.hpp"
#include "core/relative_path.hpp"

namespace vessmark {
namespace {

constexpr std::size_t block_size = 512;
// Names and link targets longer than this are no part of a launcher release.
constexpr std::uint64_t max_name_record = 64 * 1024;

using Block = std::array<char, block_size>;

struct GzCloser {
  void operator()(gzFile file) const { gzclose(file); }
};
using GzFile = std::unique_ptr<std::remove_pointer_t<gzFile>, GzCloser>;

class TarStream {
 public:
  explicit TarStream(gzFile file) : file_(file) {}

  // Exactly `size` bytes, or the damage text.
  Status read(char* into, std::size_t size) {
    while (size > 0) {
      const unsigned piece = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 20));
      const int got = gzread(file_, into, piece);
      if (got < 0) return damaged();
      if (got == 0) return fail("the release archive is damaged: it ends too early");
      into += got;
      size -= static_cast<std::size_t>(got);
    }
    return {};
  }

  Status skip(std::uint64_t size) {
    std::vector<char> buffer(64 * 1024);
    while (size > 0) {
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
      if (auto read_piece = read(buffer.data(), piece); !read_piece) return read_piece;
      size -= piece;
    }
    return {};
  }

 private:
  Status damaged() {
    int code = 0;
    const char* text = gzerror(file_, &code);
    return fail(std::string("the release archive is damaged: ") + (text && *text ? text : "unreadable"));
  }
  gzFile file_;
};

std::uint64_t padded(std::uint64_t size) { return (size + block_size - 1) / block_size * block_size; }

std::string field_text(const Block& header, std::size_t at, std::size_t size) {
  const char* start = header.data() + at;
  return std::string(start, strnlen(start, size));
}

// An octal number field (NUL or blank terminated); nothing for anything else (base-256 included).
std::optional<std::uint64_t> octal_field(const Block& header, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  std::size_t i = at;
  const std::size_t end = at + size;
  while (i < end && header[i] == ' ') ++i;
  bool any = false;
  for (; i < end && header[i] >= '0' && header[i] <= '7'; ++i) {
    if (value > (UINT64_MAX >> 3)) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(header[i] - '0');
    any = true;
  }
  for (; i < end; ++i) {
    if (header[i] != ' ' && header[i] != '\0') return std::nullopt;
  }
  if (!any) return std::nullopt;
  return value;
}

bool checksum_matches(const Block& header) {
  const auto stated = octal_field(header, 148, 8);
  if (!stated) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < block_size; ++i) {
    sum += (i >= 148 && i < 156) ? static_cast<unsigned char>(' ') : static_cast<unsigned char>(header[i]);
  }
  return sum == *stated;
}

bool all_zero(const Block& block) {
  for (const char c : block) {
    if (c != '\0') return false;
  }
  return true;
}

// Pax extended-header records: "{length} {key}={value}\n" each.
Status read_pax_records(std::string_view records, std::optional<std::string>& path, std::optional<std::string>& link,
                        std::optional<std::uint64_t>& size) {
  while (!records.empty()) {
    const std::size_t space = records.find(' ');
    std::uint64_t length = 0;
    if (space == std::string_view::npos || space == 0) return fail("the release archive is damaged: a bad pax record");
    for (const char c : records.substr(0, space)) {
      if (c < '0' || c > '9' || length > records.size()) return fail("the release archive is damaged: a bad pax record");
      length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (length <= space + 1 || length > records.size() || records[length - 1] != '\n') {
      return fail("the release archive is damaged: a bad pax record");
    }
    const std::string_view record = records.substr(space + 1, length - space - 2);
    records.remove_prefix(length);
    const std::size_t equals = record.find('=');
    if (equals == std::string_view::npos) return fail("the release archive is damaged: a bad pax record");
    const std::string_view key = record.substr(0, equals);
    const std::string_view value = record.substr(equals + 1);
    if (key == "path") {
      path = std::string(value);
    } else if (key == "linkpath") {
      link = std::string(value);
    } else if (key == "size") {
      std::uint64_t parsed = 0;
      for (const char c : value) {
        if (c < '0' || c > '9' || parsed > (UINT64_MAX - 9) / 10) return fail("the release archive is damaged: a bad size");
        parsed = parsed * 10 + static_cast<std::uint64_t>(c - '0');
      }
      size = parsed;
    }
  }
  return {};
}

// The entry's parts below the destination: "./" prefixes and a trailing "/" dropped, everything
// else under the rule every outside path follows.
std::optional<std::vector<std::string>> entry_parts(std::string_view name) {
  while (name.starts_with("./")) name.remove_prefix(2);
  while (name.ends_with('/')) name.remove_suffix(1);
  if (name.empty() || name == ".") return std::vector<std::string>{};
  auto parts = relative_path_parts(name);
  if (!parts) return std::nullopt;
  return std::vector<std::string>(parts->begin(), parts->end());
}

std::string join(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

// A link target relative to the link's own folder must resolve inside the destination.
bool link_stays_inside(const std::vector<std::string>& link_parts, std::string_view target) {
  if (target.empty() || target.starts_with('/') || target.find('\0') != std::string_view::npos) return false;
  std::vector<std::string> resolved(link_parts.begin(), link_parts.end() - 1);
  while (!target.empty()) {
    const std::size_t slash = target.find('/');
    const std::string_view piece = target.substr(0, slash);
    if (piece == "..") {
      if (resolved.empty()) return false;
      resolved.pop_back();
    } else if (!piece.empty() && piece != ".") {
      resolved.emplace_back(piece);
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return true;
}

class Unpacker {
 public:
  Unpacker(TarStream& stream, const std::filesystem::path& destination, ArchiveLimits limits)
      : stream_(stream), destination_(destination), limits_(limits) {}

  Status run() {
    std::optional<std::string> long_name, long_link, pax_path, pax_link;
    std::optional<std::uint64_t> pax_size;
    bool first = true;
    Block header{};
    while (true) {
      if (auto read = stream_.read(header.data(), block_size); !read) {
        return first ? fail(invalid_release_format_text) : read;
      }
      if (all_zero(header)) return entries_ > 0 ? Status{} : fail(invalid_release_format_text);
      if (!checksum_matches(header)) {
        return fail(first ? invalid_release_format_text : "the release archive is damaged: a bad entry header");
      }
      first = false;
      if (++entries_ > limits_.max_entries) return fail("the release archive holds too many entries");
      const char type = header[156];
      auto size = octal_field(header, 124, 12);
      if (!size) return fail("the release archive is damaged: a bad size");
      if (pax_size && type != 'x' && type != 'g') size = pax_size;

      if (type == 'x' || type == 'g' || type == 'L' || type == 'K') {
        if (*size > max_name_record) return fail("the release archive is damaged: an oversized header");
        std::string data(static_cast<std::size_t>(*size), '\0');
        if (auto read = stream_.read(data.data(), data.size()); !read) return read;
        if (auto rest = stream_.skip(padded(*size) - *size); !rest) return rest;
        if (type == 'x') {
          if (auto records = read_pax_records(data, pax_path, pax_link, pax_size); !records) return records;
        } else if (type == 'L') {
          long_name = data.substr(0, strnlen(data.c_str(), data.size()));
        } else if (type == 'K') {
          long_link = data.substr(0, strnlen(data.c_str(), data.size()));
        }
        continue;
      }

      std::string name = field_text(header, 0, 100);
      if (std::string_view(header.data() + 257, 5) == "ustar") {
        const std::string prefix = field_text(header, 345, 155);
        if (!prefix.empty()) name = prefix + "/" + name;
      }
      if (long_name) name = *long_name;
      if (pax_path) name = *pax_path;
      std::string link = long_link ? *long_link : field_text(header, 157, 100);
      if (pax_link) link = *pax_link;
      long_name.reset();
      long_link.reset();
      pax_path.reset();
      pax_link.reset();
      pax_size.reset();

      const auto mode = octal_field(header, 100, 8).value_or(0644);
      if (auto made = make_entry(type, name, link, mode, *size); !made) return made;
    }
  }

 private:
  Status make_entry(char type, const std::string& name, const std::string& link, std::uint64_t mode,
                    std::uint64_t size) {
    const auto parts = entry_parts(name);
    if (!parts) return fail("the release archive holds an entry outside its folder: " + name);
    // Nothing is written below a link the archive made: every write stays a plain path.
    for (std::size_t i = 1; i <= parts->size(); ++i) {
      if (links_.contains(join(*parts, i))) return fail("the release archive writes through a link: " + name);
    }
    const std::filesystem::path target = parts->empty() ? destination_ : destination_ / join(*parts, parts->size());
    switch (type) {
      case '5':
        if (auto skipped = stream_.skip(padded(size)); !skipped) return skipped;
        if (parts->empty()) return {};
        if (::mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) return fail(name + ": " + os_error_text(errno));
        return ensure_folder(target, name);
      case '2': {
        if (auto skipped = stream_.skip(padded(size)); !skipped) return skipped;
        if (parts->empty() || !link_stays_inside(*parts, link)) {
          return fail("the release archive holds a link that leads outside its folder: " + name);
        }
        if (auto parent = make_parents(*parts, name); !parent) return parent;
        if (::symlink(link.c_str(), target.c_str()) != 0) return fail(name + ": " + os_error_text(errno));
        links_.insert(join(*parts, parts->size()));
        return {};
      }
      case '0':
      case '\0':
      case '7':
        if (parts->empty()) return fail("the release archive holds a file without a name");
        return write_file(*parts, target, name, mode, size);
      default:
        return fail("the release archive holds an entry of a kind the launcher does not install: " + name);
    }
  }

  Status ensure_folder(const std::filesystem::path& folder, const std::string& name) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return fail(name + ": " + os_error_text(errno));
    if (!S_ISDIR(info.st_mode)) return fail("the release archive names " + name + " twice");
    return {};
  }

  Status make_parents(const std::vector<std::string>& parts, const std::string& name) {
    for (std::size_t i = 1; i < parts.size(); ++i) {
      const std::filesystem::path folder = destination_ / join(parts, i);
      if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return fail(name + ": " + os_error_text(errno));
      if (auto is_folder = ensure_folder(folder, name); !is_folder) return is_folder;
    }
    return {};
  }

  Status write_file(const std::vector<std::string>& parts, const std::filesystem::path& target,
                    const std::string& name, std::uint64_t mode, std::uint64_t size) {
    unpacked_ += size;
    if (unpacked_ > limits_.max_bytes) return fail("the release archive unpacks to more than the launcher accepts");
    if (auto parent = make_parents(parts, name); !parent) return parent;
    // Only the permission bits a launcher file needs: never set-user-id and the like.
    const mode_t permissions = (mode & 0111) != 0 ? 0755 : 0644;
    FileDescriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions));
    if (!out) {
      if (errno == EEXIST) return fail("the release archive names " + name + " twice");
      return fail(name + ": " + os_error_text(errno));
    }
    std::vector<char> buffer(64 * 1024);
    std::uint64_t left = size;
    while (left > 0) {
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      if (auto read = stream_.read(buffer.data(), piece); !read) return read;
      if (auto written = write_whole(out.get(), {buffer.data(), piece}); !written) {
        return fail(name + ": " + written.error());
      }
      left -= piece;
    }
    if (::fchmod(out.get(), permissions) != 0) return fail(name + ": " + os_error_text(errno));
    return stream_.skip(padded(size) - size);
  }

  TarStream& stream_;
  const std::filesystem::path& destination_;
  ArchiveLimits limits_;
  std::uint64_t entries_ = 0;
  std::uint64_t unpacked_ = 0;
  std::set<std::string> links_;
};

}  // namespace

Status unpack_release_archive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                              ArchiveLimits limits) {
  auto file = open_regular_file(archive);
  if (!file) return fail(file.error());
  unsigned char magic[2] = {};
  if (::pread(file->file.get(), magic, sizeof magic, 0) != 2 || magic[0] != 0x1f || magic[1] != 0x8b) {
    return fail(invalid_release_format_text);
  }
  GzFile gz(gzdopen(file->file.get(), "rb"));
  if (!gz) return fail(invalid_release_format_text);
  file->file.release();  // gzclose closes it now
  gzbuffer(gz.get(), 128 * 1024);
  TarStream stream(gz.get());
  Unpacker unpacker(stream, destination, limits);
  return unpacker.run();
}

}  // namespace vessmark
