#include "updater/client_channel.hpp"

#include <vector>

#include "core/durable_files.hpp"
#include "core/json_writer.hpp"
#include "core/utf8.hpp"
#include "shell/shell.hpp"
#include "updater/client_manifest.hpp"
#include "updater/installed_record.hpp"

namespace vessmark {
namespace {

// Paths compared part by part, as the system would walk them: a "." inside and a trailing "/"
// name no other folder, so they do not make two paths differ. ".." is kept, since through a link
// it need not lead back to where it came from.
std::vector<std::filesystem::path> path_parts(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts;
  for (const auto& part : path) {
    if ((part == "." && !parts.empty()) || part.empty()) continue;
    parts.push_back(part);
  }
  return parts;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_parts(a) == path_parts(b);
}

}  // namespace

std::string write_client_info_json(const ClientInfo& info) {
  json::Ordered value = json::Ordered::object();
  value["channel"] = info.channel;
  value["source"] = info.source;
  value["revision"] = json::optional_value(info.revision);
  value["previous"] = json::optional_value(info.previous);
  value["root"] = info.root;
  return json::write_compact(value);
}

ClientChannel::ClientChannel(Shell* app_handle, std::string name, std::filesystem::path root_folder,
                             std::filesystem::path build, std::string build_source,
                             std::optional<std::string> key)
    : app(app_handle),
      channel(std::move(name)),
      root(std::move(root_folder)),
      dist(std::move(build)),
      source(std::move(build_source)),
      pubkey(std::move(key)),
      current(std::make_shared<ServedFolder>(dist)) {}

std::shared_ptr<ClientChannel> create_client_channel(Shell* app, std::string channel, std::filesystem::path root,
                                                     std::filesystem::path dist, std::string source,
                                                     std::optional<std::string> pubkey) {
  // Flushed into the folders above it before any record is written in it; as the XDG base folders
  // are, for this user alone.
  (void)make_folders_durably(root, std::filesystem::perms::owner_all);
  auto created = std::make_shared<ClientChannel>(app, std::move(channel), std::move(root), std::move(dist),
                                                 std::move(source), std::move(pubkey));
  // A local build is what the developer asked for, even over a complete installed revision.
  if (created->source == "local") return created;
  if (auto installed = installed_revision_dir(*created)) created->current->set(*installed);
  return created;
}

std::optional<std::filesystem::path> installed_revision_dir(const ClientChannel& channel) {
  auto record = read_installed_record(channel.root);
  // The name comes from a file on disk: only a plain revision name may be joined to the root.
  if (!record || !is_valid_revision_name(record->revision)) return std::nullopt;
  std::filesystem::path folder = channel.root / record->revision;
  std::error_code error;
  if (!std::filesystem::exists(folder / manifest_copy_name, error)) return std::nullopt;
  return folder;
}

ClientInfo read_client_info(const ClientChannel& channel) {
  auto record = read_installed_record(channel.root);
  const std::filesystem::path served = channel.current->get();
  ClientInfo info;
  info.channel = channel.channel;
  const bool cache = record && is_valid_revision_name(record->revision) && same_path(served, channel.root / record->revision);
  info.source = cache ? "cache" : channel.source;
  if (cache) info.revision = record->revision;
  if (record) info.previous = record->previous;
  info.root = decode_utf8_lossy(served.native());
  return info;
}

void emit_client_progress(const ClientChannel& channel, ClientProgress progress) {
  progress.channel = channel.channel;
  if (channel.app == nullptr) return;
  (void)channel.app->emit("client-update", write_client_progress_json(progress));
}

}  // namespace vessmark
