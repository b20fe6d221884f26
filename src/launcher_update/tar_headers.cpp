#include "launcher_update/tar_headers.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace vessmark {
namespace {

constexpr std::uint64_t block_size = 512;
constexpr const char* unchecked_text = "the release archive holds an entry whose headers the launcher cannot check";

// What a release is made of: files ('7', contiguous, is read as one), folders and symbolic links,
// and the headers that carry a longer name or more attributes for the entry after them. A hard
// link, device or FIFO is refused here with every other type.
bool is_entry_type(char type) { return type == '0' || type == '\0' || type == '7' || type == '5' || type == '2'; }
bool is_extension_type(char type) { return type == 'x' || type == 'g' || type == 'L' || type == 'K'; }

// Pax keys whose value becomes the entry's name or its link's target.
constexpr std::array<std::string_view, 3> pax_name_keys = {"path", "linkpath", "GNU.sparse.name"};

// In a GNU header: the old sparse map (four pieces), the flag that extension blocks with more
// pieces follow, and the file's real size.
constexpr std::size_t old_sparse_begin = 386;
constexpr std::size_t old_sparse_end = 495;

std::uint64_t padded(std::uint64_t size) { return (size + block_size - 1) / block_size * block_size; }

// A size field in octal digits, blanks before and blanks or NULs after; nothing for any other form,
// base-256 included. On this form libarchive reads the same number, so the walk below steps over
// an extension header exactly as libarchive did.
std::optional<std::uint64_t> octal_size(std::string_view field) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  const std::size_t digits = i;
  std::uint64_t value = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i) value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
  if (i == digits) return std::nullopt;
  for (; i < field.size(); ++i) {
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  }
  return value;  // 12 digits at most: below 2^36
}

// Pax records, "{length} {key}={value}\n" each, read as libarchive reads them (a NUL where a record
// would start ends them): a name or link target with a NUL inside is refused, the others noted.
Status check_pax_names(std::string_view records, PaxNames& found) {
  const Status bad = fail("the release archive is damaged: a bad pax record");
  while (!records.empty() && records.front() != '\0') {
    const std::size_t space = records.find(' ');
    if (space == 0 || space == std::string_view::npos) return bad;
    std::uint64_t length = 0;
    for (const char c : records.substr(0, space)) {
      if (c < '0' || c > '9' || length > records.size()) return bad;
      length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (length < space + 2 || length > records.size() || records[length - 1] != '\n') return bad;
    const std::string_view record = records.substr(space + 1, length - space - 2);
    records.remove_prefix(length);
    const std::size_t equals = record.find('=');
    if (equals == std::string_view::npos) return bad;
    const std::string_view value = record.substr(equals + 1);
    const std::string_view key = record.substr(0, equals);
    if (std::find(pax_name_keys.begin(), pax_name_keys.end(), key) == pax_name_keys.end()) continue;
    const std::size_t nul = value.find('\0');
    if (nul != std::string_view::npos) {
      return fail("the release archive holds a name with a NUL byte in it: " + std::string(value.substr(0, nul)));
    }
    (key == "linkpath" ? found.targets : found.names).emplace_back(value);
  }
  return {};
}

bool is_gnu_header(std::string_view block) { return block.substr(257, 8) == std::string_view("ustar  \0", 8); }

bool all_zero(std::string_view block) { return std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; }); }

}  // namespace

std::span<const char> TarWindow::append(std::span<const char> piece) {
  std::size_t used = static_cast<std::size_t>(end_ - start_) - (chunks_.empty() ? 0 : (chunks_.size() - 1) * chunk_size_);
  if (chunks_.empty() || used == chunk_size_) {
    // The oldest chunk is reused once the window holds `keep` bytes without it.
    if (!chunks_.empty() && end_ - start_ - chunk_size_ >= keep_) {
      chunks_.push_back(std::move(chunks_.front()));
      chunks_.pop_front();
      start_ += chunk_size_;
    } else {
      chunks_.push_back(std::make_unique_for_overwrite<char[]>(chunk_size_));
    }
    used = 0;
  }
  const std::size_t size = std::min(piece.size(), chunk_size_ - used);
  char* into = chunks_.back().get() + used;
  std::memcpy(into, piece.data(), size);
  end_ += size;
  return {into, size};
}

std::optional<std::string> TarWindow::bytes(std::uint64_t offset, std::uint64_t size) const {
  if (offset < start_ || offset > end_ || size > end_ - offset) return std::nullopt;
  std::string out;
  out.reserve(static_cast<std::size_t>(size));
  std::uint64_t at = offset - start_;
  while (out.size() < size) {
    const std::size_t within = static_cast<std::size_t>(at % chunk_size_);
    const std::size_t take = std::min<std::uint64_t>(size - out.size(), chunk_size_ - within);
    out.append(chunks_[static_cast<std::size_t>(at / chunk_size_)].get() + within, take);
    at += take;
  }
  return out;
}

Result<PaxNames> check_tar_headers(const TarWindow& window, std::uint64_t position, std::uint64_t consumed, bool at_end) {
  PaxNames found;
  while (true) {
    // libarchive takes the end of the stream, or one block of zeros, for the end of the archive;
    // a tar ends with two, and one that stops short of them has lost what came after.
    if (at_end && window.ended() && position == window.end()) return fail(cut_short_text);
    const auto block = window.bytes(position, block_size);
    if (!block || position + block_size > consumed) return fail(unchecked_text);
    position += block_size;
    if (all_zero(*block)) {
      if (!at_end) return fail(unchecked_text);
      const auto second = window.bytes(position, block_size);
      if (!second) return fail(window.ended() ? cut_short_text : unchecked_text);
      if (!all_zero(*second)) return fail("the release archive is damaged: a lone block of zeros");
      return found;
    }
    const std::string name(block->data(), strnlen(block->data(), 100));
    const char type = (*block)[156];
    if (!is_entry_type(type) && !is_extension_type(type)) return fail(unknown_kind_text + name);
    if (is_gnu_header(*block) && !all_zero(block->substr(old_sparse_begin, old_sparse_end - old_sparse_begin))) {
      return fail("the release archive holds a header with old GNU sparse fields: " + name);
    }
    const auto size = octal_size(block->substr(124, 12));
    if (!size) return fail(bad_size_text);
    // libarchive stops at an entry's own header: the walk must stop there too.
    if (is_entry_type(type)) {
      if (at_end) return fail(unchecked_text);
      return found;
    }
    if (type == 'x') {
      const auto records = window.bytes(position, *size);
      if (!records) return fail(unchecked_text);
      if (auto names = check_pax_names(*records, found); !names) return fail(names.error());
    }
    position += padded(*size);
  }
}

}  // namespace vessmark
