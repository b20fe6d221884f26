#pragma once
// What the fuzz targets share: the input as text, the check that turns a broken rule into a
// crash libFuzzer records, inputs made of several parts, and a scratch folder for readers that
// take a file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vessmark::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Stops the run with `what` and the input's part that broke the rule when `holds` is false, so
// that libFuzzer keeps the input as a crash.
void expect(bool holds, std::string_view what, std::string_view detail = {});

// The input cut at each "\n--\n" into at most `count` parts; the last part keeps any further
// separators, and missing parts are empty. A seed file then reads as its parts one after another.
std::vector<std::string_view> split_parts(std::string_view input, std::size_t count);

// A folder of this process's own under the temporary folder, made on first use and removed when
// the process ends normally.
const std::filesystem::path& scratch_folder();

// Replaces `path` with a file holding `bytes`.
void write_scratch_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vessmark::fuzz

namespace vessmark::fuzz {

// True when `relative`, joined to a folder, names something strictly inside it.
bool stays_inside(std::string_view relative);

}  // namespace vessmark::fuzz
