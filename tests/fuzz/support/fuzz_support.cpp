/*
 * Holds the helpers every fuzz target shares. A broken rule prints its name and detail to stderr
 * and aborts, so libFuzzer records the input. split_parts returns views into the caller's buffer,
 * always exactly count of them. The scratch folder is made on first use, lives in a function-local
 * static, and is removed at normal exit. stays_inside judges a path only lexically against a fixed
 * folder, without touching the disk.
 */
#include "support/fuzz_support.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace vessmark::fuzz {

namespace fs = std::filesystem;

void expect(bool holds, std::string_view what, std::string_view detail) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "  with: %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

std::vector<std::string_view> split_parts(std::string_view input, std::size_t count) {
  constexpr std::string_view separator = "\n--\n";
  std::vector<std::string_view> parts;
  // Stops one cut short of count so the last part keeps any further separators; with count 2,
  // "a\n--\nb\n--\nc" gives "a" and "b\n--\nc".
  while (parts.size() + 1 < count) {
    const auto at = input.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(input.substr(0, at));
    input.remove_prefix(at + separator.size());
  }
  parts.push_back(input);
  // Pads with empty views, so callers may index every part below count.
  parts.resize(count);
  return parts;
}

namespace {

struct Scratch {
  fs::path folder;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "vessmark-fuzz-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so the pattern's own buffer is passed.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
    folder = pattern;
  }
  ~Scratch() {
    // Removal errors are ignored so the destructor never throws at exit.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

}  // namespace

const fs::path& scratch_folder() {
  static Scratch scratch;
  return scratch.folder;
}

void write_scratch_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  expect(static_cast<bool>(out), "the scratch file could be written", path.string());
}

}  // namespace vessmark::fuzz

namespace vessmark::fuzz {

bool stays_inside(std::string_view relative) {
  const fs::path folder = "/folder/inside";
  const fs::path joined = (folder / fs::path(std::string(relative))).lexically_normal();
  const auto rest = joined.lexically_relative(folder);
  // "../x" normalizes to "/folder/x", whose relative form begins with "..", giving false; "a/.."
  // names the folder itself, also false.
  return !rest.empty() && *rest.begin() != ".." && *rest.begin() != "." && rest.is_relative();
}

}  // namespace vessmark::fuzz
