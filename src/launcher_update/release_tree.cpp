#include "launcher_update/release_tree.hpp"

#include "core/durable_files.hpp"
#include "core/relative_path.hpp"

namespace vessmark {
namespace {

constexpr const char* too_long_text = "the release archive holds a name longer than the launcher accepts";

std::string join(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

// A link's target, read from the link's own folder, may climb with leading ".." pieces no higher
// than the destination and then only name things below. A ".." after a name is refused even when
// it looks harmless: that name may be a link (made before or after this one), and the system
// climbs from wherever that link leads, not from the name. `a/b/up -> ../..` and then
// `esc -> a/b/up/..` lead out that way, and so would `x -> d/..` followed by `d -> .`. With the
// rule, every link resolves inside whatever the other links are: its own folder is a real folder
// (nothing is made below a link), it climbs no higher than that folder's depth, and every name it
// descends through is a folder, a file, or a link that obeys the same rule.
bool link_stays_inside(const std::vector<std::string>& link_parts, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  for (const char c : target) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || byte < 0x20 || byte == 0x7F) return false;
  }
  std::size_t depth = link_parts.size() - 1;  // of the folder the link is in
  bool climbing = true;
  while (true) {
    const std::size_t slash = target.find('/');
    const std::string_view piece = target.substr(0, slash);
    if (piece == "..") {
      if (!climbing || depth == 0) return false;
      --depth;
    } else if (!piece.empty() && piece != ".") {
      climbing = false;
    }
    if (slash == std::string_view::npos) return true;
    target.remove_prefix(slash + 1);
  }
}

Status entry_error(std::string_view name, const std::string& text) { return fail(std::string(name) + ": " + text); }

Status twice(std::string_view name) { return fail("the release archive names " + std::string(name) + " twice"); }

// A name the archive gives twice, or the system's failure to make it.
Status make_error(std::string_view name, const MakeFailure& failure) {
  return failure.name_taken ? twice(name) : entry_error(name, failure.text);
}

constexpr auto folder_permissions = std::filesystem::perms(0755);

}  // namespace

ReleaseTree::ReleaseTree(std::filesystem::path destination, ArchiveLimits limits)
    : destination_(std::move(destination)), limits_(limits) {}

Status ReleaseTree::count_entry() {
  if (++entries_ > limits_.max_entries) return fail("the release archive holds too many entries");
  return {};
}

// The entry's parts below the destination: "./" prefixes and a trailing "/" dropped, everything
// else under the rule every outside path follows. Nothing is made below a link of the archive, so
// every write stays a plain path inside the destination.
Result<std::vector<std::string>> ReleaseTree::parts_of(std::string_view name) const {
  if (name.size() > max_release_name) return fail(too_long_text);
  const std::string whole(name);
  while (name.starts_with("./")) name.remove_prefix(2);
  while (name.ends_with('/')) name.remove_suffix(1);
  if (name.empty() || name == ".") return std::vector<std::string>{};
  const auto pieces = relative_path_parts(name);
  if (!pieces) return fail("the release archive holds an entry outside its folder: " + whole);
  std::vector<std::string> parts(pieces->begin(), pieces->end());
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (links_.contains(join(parts, i))) return fail("the release archive writes through a link: " + whole);
  }
  return parts;
}

Status ReleaseTree::make_folder(const std::string& relative, std::string_view name) {
  if (auto made = vessmark::make_folder(destination_ / relative, folder_permissions); !made) {
    return make_error(name, made.error());
  }
  return {};
}

Status ReleaseTree::make_parents(const std::vector<std::string>& parts, std::string_view name) {
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (auto made = make_folder(join(parts, i), name); !made) return made;
  }
  return {};
}

Status ReleaseTree::add_folder(std::string_view name) {
  auto parts = parts_of(name);
  if (!parts) return fail(parts.error());
  if (parts->empty()) return {};  // the destination itself
  if (auto parents = make_parents(*parts, name); !parents) return parents;
  return make_folder(join(*parts, parts->size()), name);
}

Status ReleaseTree::add_link(std::string_view name, std::string_view target) {
  auto parts = parts_of(name);
  if (!parts) return fail(parts.error());
  if (target.size() > max_release_name) return fail(too_long_text);
  if (parts->empty() || !link_stays_inside(*parts, target)) {
    return fail("the release archive holds a link that leads outside its folder: " + std::string(name));
  }
  if (auto parents = make_parents(*parts, name); !parents) return parents;
  const std::string relative = join(*parts, parts->size());
  if (auto made = make_link(destination_ / relative, target); !made) return make_error(name, made.error());
  links_.insert(relative);
  return {};
}

Status ReleaseTree::begin_file(std::string_view name, std::uint64_t size, mode_t mode) {
  auto parts = parts_of(name);
  if (!parts) return fail(parts.error());
  if (parts->empty()) return fail("the release archive holds a file without a name");
  // Checked before adding: a size near 2^64 must not wrap the running total.
  if (size > limits_.max_bytes - unpacked_) return fail("the release archive unpacks to more than the launcher accepts");
  unpacked_ += size;
  if (auto parents = make_parents(*parts, name); !parents) return parents;
  // Only the permission bits a launcher file needs: never set-user-id and the like.
  const auto permissions = std::filesystem::perms((mode & 0111) != 0 ? 0755 : 0644);
  auto file = create_new_file(destination_ / join(*parts, parts->size()), permissions);
  if (!file) return make_error(name, file.error());
  file_ = std::move(*file);
  file_name_ = std::string(name);
  file_size_ = size;
  file_permissions_ = permissions;
  return {};
}

Status ReleaseTree::write(std::uint64_t offset, std::span<const char> bytes) {
  if (offset > file_size_ || bytes.size() > file_size_ - offset) {
    return fail("the release archive is damaged: " + file_name_ + " holds more data than its size");
  }
  if (bytes.empty()) return {};
  if (auto written = write_at(file_.get(), offset, {bytes.data(), bytes.size()}); !written) {
    return entry_error(file_name_, written.error());
  }
  return {};
}

Status ReleaseTree::end_file() {
  FileDescriptor file = std::move(file_);
  // The parts no data reached (the holes of a sparse entry) read as zeros.
  if (auto sized = set_file_size(file.get(), file_size_); !sized) return entry_error(file_name_, sized.error());
  // The creation mode passed through the umask; the file gets exactly the normalised bits.
  if (auto set = set_permissions(file.get(), file_permissions_); !set) return entry_error(file_name_, set.error());
  start_write_back(file.get());
  if (auto closed = close_file(std::move(file)); !closed) return entry_error(file_name_, closed.error());
  return {};
}

Status ReleaseTree::finish() {
  // Every file's data and every folder's names, and nothing else the disk holds: each file began
  // its way there as it was closed, and the flushes wait together.
  return flush_tree(destination_);
}

}  // namespace vessmark
