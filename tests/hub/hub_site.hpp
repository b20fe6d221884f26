#pragma once
// A loopback Plugin Hub for the hub's tests: plugin files served at {id}/{version}/{path} beside
// an index signed with a key pair made when the tests run, and a launcher state whose plugin
// folders live in a temporary folder and whose settings point at the hub.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "context/builtin_config.hpp"
#include "core/base64.hpp"
#include "core/file_io.hpp"
#include "core/sha256.hpp"
#include "fixtures/fixture_server.hpp"
#include "fixtures/minisign_cli.hpp"
#include "fixtures/temp_dir.hpp"
#include "hub/installed_plugins.hpp"

namespace vessmark::hub_test {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Files = std::map<std::string, std::string>;  // path -> bytes

inline std::string manifest_text(const std::string& id, const std::string& version,
                                 const std::vector<std::string>& permissions = {}, const std::string& name = "") {
  Json manifest = Json::object();
  manifest["id"] = id;
  manifest["name"] = name.empty() ? "Plugin " + id : name;
  manifest["version"] = version;
  manifest["permissions"] = permissions;
  return manifest.dump(2);
}

// The files of a plugin with a valid manifest and main script.
inline Files plugin_files(const std::string& id, const std::string& version,
                          const std::vector<std::string>& permissions = {}) {
  return {{"manifest.json", manifest_text(id, version, permissions)}, {"main.js", "// " + id + " " + version + "\n"}};
}

// The index entry describing `files` truthfully.
inline Json hub_entry(const std::string& id, const std::string& version, const Files& files,
                      const std::vector<std::string>& permissions = {}) {
  Json entry = Json::object();
  entry["id"] = id;
  entry["name"] = "Plugin " + id;
  entry["version"] = version;
  entry["permissions"] = permissions;
  Json list = Json::array();
  for (const auto& [path, bytes] : files) {
    list.push_back(Json{{"path", path}, {"size", bytes.size()}, {"sha256", sha256_hex(bytes)}});
  }
  entry["files"] = list;
  return entry;
}

inline void write_folder(const fs::path& folder, const Files& files) {
  for (const auto& [path, bytes] : files) {
    fs::create_directories((folder / path).parent_path());
    ASSERT_TRUE(replace_file_durably(folder / path, bytes));
  }
}

class HubTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { key_ = new testing::MinisignKeyPair(); }
  static void TearDownTestSuite() {
    delete key_;
    key_ = nullptr;
  }

  HubTest() {
    shipped_ = dir_.path() / "shipped";
    user_ = dir_.path() / "user";
    fs::create_directories(shipped_);
    fs::create_directories(user_);
    state_.plugin_roots.set(std::make_shared<PluginRoots>(PluginRoots{shipped_, user_}));
    state_.paths.set(AppPaths{dir_.path() / "launcher.json", dir_.path() / "profiles.json"});
    set_hub_url(index_url());
    context_.plugins["updater"] = Json{{"pubkey", base64_encode(key_->public_key_file())}};
  }

  std::string index_url() const { return server_.url("/hub/index.json"); }
  std::string file_url(const std::string& id, const std::string& version, const std::string& path) const {
    return server_.url("/hub/" + id + "/" + version + "/" + path);
  }

  void set_hub_url(const std::string& url) {
    state_.config.with([&](LauncherConfig& config) { config.plugin_hub_url = url; });
  }
  void set_enabled(std::vector<std::string> ids) {
    state_.config.with([&](LauncherConfig& config) { config.enabled_plugins = std::move(ids); });
  }
  std::vector<std::string> enabled() const { return state_.config.get().enabled_plugins; }

  // Serves the files of one plugin version.
  void serve_files(const std::string& id, const std::string& version, const Files& files) {
    for (const auto& [path, bytes] : files) server_.serve("/hub/" + id + "/" + version + "/" + path, bytes);
  }
  // Serves the files and gives their truthful entry.
  Json offer(const std::string& id, const std::string& version, const std::vector<std::string>& permissions = {}) {
    const Files files = plugin_files(id, version, permissions);
    serve_files(id, version, files);
    return hub_entry(id, version, files, permissions);
  }
  // Serves the index with its signature.
  void publish(const std::vector<Json>& entries) {
    Json index = Json::object();
    index["plugins"] = entries;
    publish_text(index.dump());
  }
  void publish_text(const std::string& text) {
    server_.serve("/hub/index.json", text);
    server_.serve("/hub/index.json.sig", base64_encode(key_->sign(text)));
  }

  std::string read(const fs::path& path) const {
    auto bytes = read_file(path, record_file_cap);
    return bytes ? *bytes : "<" + bytes.error() + ">";
  }
  // The names in the user plugin folder, sorted.
  std::vector<std::string> user_entries() const { return testing::entry_names(user_); }

  static inline testing::MinisignKeyPair* key_ = nullptr;
  testing::TempDir dir_;
  fs::path shipped_, user_;
  AppState state_;
  AppContext context_;
  test::FixtureServer server_;
};

}  // namespace vessmark::hub_test
