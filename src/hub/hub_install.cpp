#include "hub/hub_install.hpp"

#include <atomic>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/durable_files.hpp"
#include "core/file_io.hpp"
#include "core/os_error.hpp"
#include "core/sha256.hpp"
#include "core/task_runtime.hpp"
#include "core/url.hpp"
#include "hub/hub_index.hpp"
#include "hub/hub_list.hpp"
#include "hub/installed_plugins.hpp"
#include "hub/plugin_manifest.hpp"
#include "hub/plugin_removal.hpp"
#include "hub/plugin_swap.hpp"
#include "platform/file_system.hpp"
#include "updater/updater_pubkey.hpp"

namespace vessmark {
namespace fs = std::filesystem;
namespace {

// One flag for the whole process: installs from the launcher's pages and from the game page
// share it, so two installs never work on the user plugin folder at once.
std::atomic<bool> install_running{false};

std::string own_copy_text(std::string_view id) {
  return std::string(id) + " is your own copy in the plugins folder; remove it there first";
}

std::string mismatch_text(std::string_view path) { return std::string(path) + " doesn't match the Plugin Hub's list"; }

// A folder named after the id may be replaced only when nothing is there or it is a hub install;
// anything else (a folder of the user's own, also one whose manifest cannot be read, a file, a
// link) is the user's and is never moved aside or deleted.
bool may_replace(const fs::path& folder) {
  std::error_code error;
  const auto status = fs::symlink_status(folder, error);
  if (error && error != std::errc::no_such_file_or_directory) return false;
  return !fs::exists(status) || is_hub_install_folder(folder);
}

// True when `target`, joined from a checked relative path, still lies inside `folder`.
bool lies_inside(const fs::path& folder, const fs::path& target) {
  const fs::path relative = target.lexically_normal().lexically_relative(folder.lexically_normal());
  return !relative.empty() && *relative.begin() != ".." && !relative.is_absolute();
}

// Downloads and checks every file into `staging`, then writes the marker. The error is the step's
// own text; the caller deletes the staging folder and names the plugin.
Status fill_staging(const fs::path& staging, const Url& folder_address, const HubPlugin& entry,
                    const std::string& hub_url) {
  auto client = build_hub_http_client();
  if (!client) return fail(client.error());
  for (const HubFile& file : entry.files) {
    // "./" keeps a first piece with a colon ("a:b.js") a path rather than a scheme; the address
    // must still lie under the plugin's folder, as the file must lie inside the staging folder.
    auto address = folder_address.resolve("./" + file.path);
    if (!address) return fail(address.error());
    if (!address->text().starts_with(folder_address.text())) return fail(mismatch_text(file.path));
    // Only this file's bytes are held in memory; they are written and dropped before the next.
    auto response = hub_http_get(**client, address->text(), file.size);
    if (!response) return fail(response.error());
    if (response->body.size() != file.size) return fail(mismatch_text(file.path));
    if (sha256_hex(response->body) != file.sha256) return fail(mismatch_text(file.path));
    const fs::path target = staging / file.path;
    if (!lies_inside(staging, target)) return fail(mismatch_text(file.path));
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) return fail(os_error_text(error));
    if (auto written = write_file_at(target, response->body); !written) return fail(written.error());
  }

  auto text = read_file(staging / plugin_manifest_file_name, record_file_cap);
  if (!text) return fail(text.error());
  auto manifest = read_plugin_manifest(*text);
  if (!manifest) return fail("bad manifest.json: " + manifest.error().text());
  if (manifest->id != entry.id || manifest->version != entry.version ||
      !string_lists_equal(manifest->permissions, entry.permissions)) {
    return fail("its manifest.json doesn't match the Plugin Hub's list");
  }
  std::error_code error;
  if (!is_safe_relative_path(manifest->main) || !fs::is_regular_file(staging / manifest->main, error)) {
    return fail(plugin_script_missing_problem(manifest->main));
  }
  return write_file_at(staging / ".hub", hub_url);
}

Status install_body(AppState& state, const AppContext& context, std::string_view id) {
  auto plugin_context = get_plugin_context(state);
  if (!plugin_context) return fail(plugin_context.error());
  const std::string& hub_url = plugin_context->hub_url;
  const fs::path& user_root = plugin_context->roots->user;
  // What a kill in an earlier swap left is put back before the scan decides what is installed.
  clear_interrupted_plugin_installs(user_root);

  std::optional<InstalledPlugin> existing;
  for (InstalledPlugin& plugin : scan_installed_plugins(*plugin_context->roots, plugin_context->enabled)) {
    if (plugin.manifest.id == id) {
      existing = std::move(plugin);
      break;
    }
  }

  std::optional<HubPlugin> entry;
  if (!is_hub_off(hub_url)) {
    auto index = fetch_hub_index(hub_url, read_updater_pubkey(context));
    if (!index && !existing) return fail(index.error());
    if (index) {
      for (HubPlugin& candidate : *index) {
        if (candidate.id == id) {
          entry = std::move(candidate);
          break;
        }
      }
    }
  }

  if (!entry && !existing) return fail("the Plugin Hub has no plugin called " + std::string(id));
  // Already at the hub's version, or nothing to compare with: only turn it on.
  if (!entry || (existing && existing->manifest.version == entry->version)) {
    return set_plugin_enabled_in_config(state, id, true);
  }
  if (existing && existing->source == "user") return fail(own_copy_text(id));
  if (auto invalid = validate_hub_entry(*entry)) return fail(*invalid);

  // The id has passed the entry check, so it is a plain folder name from here on.
  const fs::path final_folder = user_root / entry->id;
  if (!may_replace(final_folder)) return fail(own_copy_text(id));

  auto base = Url::parse(hub_url);
  if (!base) return fail(base.error());
  auto folder_address = base->resolve(entry->id + "/" + entry->version + "/");
  if (!folder_address) return fail(folder_address.error());

  // Held until the install ends, so that a start of another launcher never takes it for what a
  // kill left; one that another launcher's install holds is that install's.
  const fs::path staging = user_root / plugin_staging_name(entry->id);
  auto held = make_locked_folder(staging);
  if (!held) return fail(held.error());
  if (!*held) return fail(hub_busy_text);
  std::error_code error;

  if (auto filled = fill_staging(staging, *folder_address, *entry, hub_url); !filled) {
    fs::remove_all(staging, error);
    return fail(entry->name + ": " + filled.error());
  }
  // Every file began its way to the disk as it was written; the staging folder's files and folders
  // are flushed before it gets the plugin's name, and the plugin folder's entries follow before the
  // settings enable it, so that a power cut never leaves an enabled plugin of empty files.
  if (auto flushed = flush_tree(staging); !flushed) {
    fs::remove_all(staging, error);
    return fail(entry->name + ": " + flushed.error());
  }

  // Checked again right before the swap: the user may have put a folder there meanwhile.
  if (!may_replace(final_folder)) {
    fs::remove_all(staging, error);
    return fail(own_copy_text(id));
  }
  if (auto swapped = swap_plugin_into_place(user_root, entry->id, entry->name); !swapped) return swapped;
  return set_plugin_enabled_in_config(state, id, true);
}

}  // namespace

Status hub_install_plugin(AppState& state, const AppContext& context, std::string_view id) {
  if (install_running.exchange(true)) return fail(hub_busy_text);
  struct Clear {
    ~Clear() { install_running.store(false); }
  } clear;
  return install_body(state, context, id);
}

Status block_on_hub_install(AppState& state, const AppContext& context, std::string_view id) {
  return block_on([&] { return hub_install_plugin(state, context, id); });
}

}  // namespace vessmark
