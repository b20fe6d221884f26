#include "platform/linux/xdg_known_folders.hpp"

#include <stdlib.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "core/file_io.hpp"
#include "platform/linux/process_facts.hpp"

namespace vessmark {
namespace {

using std::filesystem::path;

std::optional<path> absolute_variable(const Environment& environment, const std::string& name) {
  auto value = environment.get(name);
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return path(*value);
}

// A variable's value as an error text shows it: quoted, and cut where it is long.
std::string shown(std::string_view value) {
  constexpr std::size_t shown_cap = 120;
  std::string text = "\"" + std::string(value.substr(0, shown_cap)) + "\"";
  if (value.size() > shown_cap) text += "...";
  return text;
}

// Why `name` gives no folder: it is unset, empty or relative.
std::string unusable(const Environment& environment, const std::string& name) {
  auto value = environment.get(name);
  if (!value || value->empty()) return name + " is not set";
  return name + " is not an absolute path (" + shown(*value) + ")";
}

// The per-user folders all lie under HOME unless a variable of their own names them. The error names
// the variable, so that a start that cannot find its folders says which one to set.
Result<path> home(const Environment& environment) {
  if (auto value = absolute_variable(environment, "HOME")) return *value;
  return fail(std::string(unknown_path_text) + ": " + unusable(environment, "HOME"));
}

Result<path> base_dir(const Environment& environment, const std::string& variable, const char* fallback) {
  if (auto value = absolute_variable(environment, variable)) return *value;
  auto home_dir = home(environment);
  if (!home_dir) {
    // A relative value is ignored, as the base-directory rules say; the text says it was.
    return fail(home_dir.error() + ", and " + unusable(environment, variable) + " to stand in for it");
  }
  return *home_dir / fallback;
}

// One line of user-dirs.dirs in the form the xdg-user-dirs tools write: XDG_PICTURES_DIR="$HOME/..."
// or an absolute path in quotes, with backslash escapes. Anything else is skipped, as those tools do.
std::optional<path> parse_pictures_line(std::string_view line, const path& home_dir) {
  constexpr std::string_view key = "XDG_PICTURES_DIR";
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (!line.starts_with(key)) return std::nullopt;
  line.remove_prefix(key.size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (!line.starts_with('=')) return std::nullopt;
  line.remove_prefix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);

  bool relative = false;
  if (line.starts_with("$HOME/") || line.starts_with("$HOME\"")) {
    relative = true;
    line.remove_prefix(line[5] == '/' ? 6 : 5);
  } else if (!line.starts_with('/')) {
    return std::nullopt;
  }
  std::string value;
  bool closed = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      closed = true;
      break;
    }
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value.push_back(line[i]);
  }
  if (!closed) return std::nullopt;
  if (!relative) return path(value);
  return value.empty() ? home_dir : home_dir / value;
}

Result<path> pictures_dir(const Environment& environment) {
  auto home_dir = home(environment);
  if (!home_dir) return home_dir;
  auto config = base_dir(environment, "XDG_CONFIG_HOME", ".config");
  std::optional<path> found;
  if (auto text = read_file(*config / "user-dirs.dirs", record_file_cap)) {
    // The file is sourced by shells, so the last assignment wins.
    std::string_view rest = *text;
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find('\n'), rest.size());
      if (auto dir = parse_pictures_line(rest.substr(0, end), *home_dir)) found = std::move(dir);
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
  }
  return found ? *found : *home_dir / "Pictures";
}

}  // namespace

std::vector<BaseFolderStandIn> base_folder_stand_ins(const Environment& environment) {
  struct Base {
    const char* variable;
    const char* fallback;
  };
  static constexpr Base bases[] = {{"XDG_CONFIG_HOME", ".config"},
                                   {"XDG_DATA_HOME", ".local/share"},
                                   {"XDG_CACHE_HOME", ".cache"},
                                   {"XDG_STATE_HOME", ".local/state"}};
  std::vector<BaseFolderStandIn> stand_ins;
  for (const Base& base : bases) {
    // Unset, the variable leaves every library to the same default; absolute, it is taken as it is.
    if (!environment.get(base.variable) || absolute_variable(environment, base.variable)) continue;
    auto folder = base_dir(environment, base.variable, base.fallback);
    stand_ins.push_back({base.variable, folder ? folder->string() : std::string()});
  }
  return stand_ins;
}

void settle_base_folder_variables() {
  for (const BaseFolderStandIn& stand_in : base_folder_stand_ins(ProcessEnvironment())) {
    if (stand_in.folder.empty()) {
      ::unsetenv(stand_in.variable.c_str());
    } else {
      ::setenv(stand_in.variable.c_str(), stand_in.folder.c_str(), 1);
    }
  }
}

XdgKnownFolders::XdgKnownFolders(std::shared_ptr<const Environment> environment, std::string app_id)
    : environment_(std::move(environment)), app_id_(std::move(app_id)) {}

Result<path> XdgKnownFolders::folder(KnownFolder which) const {
  const Environment& environment = *environment_;
  switch (which) {
    case KnownFolder::roaming_app_data: {
      auto dir = base_dir(environment, "XDG_CONFIG_HOME", ".config");
      if (!dir) return dir;
      return *dir / app_id_;
    }
    case KnownFolder::local_app_data: {
      auto dir = base_dir(environment, "XDG_DATA_HOME", ".local/share");
      if (!dir) return dir;
      return *dir / app_id_;
    }
    case KnownFolder::local_cache: {
      auto dir = base_dir(environment, "XDG_CACHE_HOME", ".cache");
      if (!dir) return dir;
      return *dir / app_id_;
    }
    case KnownFolder::pictures:
      return pictures_dir(environment);
    case KnownFolder::resources: {
      auto dir = executable_dir();
      if (!dir) return fail(std::string(unknown_path_text));
      return dir;
    }
    case KnownFolder::runtime:
      if (auto dir = absolute_variable(environment, "XDG_RUNTIME_DIR")) return *dir;
      if (auto dir = absolute_variable(environment, "TMPDIR")) return *dir;
      return path("/tmp");
  }
  return fail(std::string(unknown_path_text));
}

}  // namespace vessmark
