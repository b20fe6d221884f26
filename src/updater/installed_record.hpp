#pragma once
// `installed.json` of a client channel: the installed revision, the one before it (the rollback
// target) and how many launches in a row were never confirmed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json_reader.hpp"
#include "core/result.hpp"

namespace vessmark {

inline constexpr const char* installed_file_name = "installed.json";

struct Installed {
  std::string revision;
  std::optional<std::string> previous;
  std::uint32_t failures = 0;

  bool operator==(const Installed&) const = default;
  static const json::RecordSpec<Installed>& json_spec();
};

// Any thread. Every problem with the file (missing, unreadable, not UTF-8, refused) is nothing.
std::optional<Installed> read_installed_record(const std::filesystem::path& root);
json::ReadResult<Installed> parse_installed_record(std::string_view text);
std::string write_installed_record_json(const Installed& record);
// Replaces `installed.json` whole (replace_file_durably): a reader sees the old record or the new.
// A failure names the file.
Status write_installed_record(const std::filesystem::path& root, const Installed& record);

}  // namespace vessmark
