#pragma once
// The permission table: which permissions exist for the shell's commands and the program's own,
// and which sets gather them. Built once with the application context and read-only afterwards,
// so any thread may read it without a lock. What a window may call follows from it (access_table).
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vessmark {

// The name of the program's own manifest; its presence makes the shell check program commands.
inline constexpr std::string_view app_manifest_name = "__app-acl__";

struct PermissionCommands {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  bool operator==(const PermissionCommands&) const = default;
};

struct PermissionScope {
  std::optional<std::vector<nlohmann::json>> allow;
  std::optional<std::vector<nlohmann::json>> deny;
  bool operator==(const PermissionScope&) const = default;
};

struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  PermissionCommands commands;
  std::optional<PermissionScope> scope;
  std::optional<std::vector<std::string>> platforms;  // absent: every platform
  bool operator==(const Permission&) const = default;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // members as written, in order
  bool operator==(const PermissionSet&) const = default;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_permission;
  std::map<std::string, Permission> permissions;         // by identifier, byte order
  std::map<std::string, PermissionSet> permission_sets;  // sets other than the default one
  std::optional<nlohmann::json> global_scope_schema;
};

// Manifest name -> manifest, in byte order of the names.
using PermissionTable = std::map<std::string, PermissionManifest, std::less<>>;

// "allow-set-title" for ("allow", "set_title"): the prefix, "-", the command with hyphens for
// underscores. Any thread.
std::string permission_identifier(std::string_view prefix, std::string_view command);

// One allow and one deny permission per command, no default set: the program's own manifest.
PermissionManifest app_manifest(std::span<const std::string_view> commands);

// The fifteen manifests: the program's own over `program_commands` (the dispatcher's names) and
// the fourteen of the shell. Context thread at start.
PermissionTable build_permission_table(std::span<const std::string_view> program_commands);

// The commands that a set reference stands for: the permissions it reaches through sets (a
// reference "core:path:default" divides at its last colon into manifest and set), expanded in
// order, each permission once. An unknown reference is a programming error: it throws. Any thread.
struct ResolvedPermission {
  std::string manifest;
  const Permission* permission;
};
std::vector<ResolvedPermission> resolve_permission(const PermissionTable& table, std::string_view manifest,
                                                   std::string_view reference);

}  // namespace vessmark
