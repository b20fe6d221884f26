#pragma once
// What the updater's tests share: a channel folder with its own build, a loopback update service
// that publishes signed revisions, and the `client-update` events read back from the fake shell.
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/sha256.hpp"
#include "fixtures/fixture_server.hpp"
#include "fixtures/minisign_cli.hpp"
#include "shell/fake_shell.hpp"
#include "updater/client_channel.hpp"
#include "updater/client_progress.hpp"

namespace vessmark::test {

namespace fs = std::filesystem;

// (path, content) in manifest order.
using ClientFiles = std::vector<std::pair<std::string, std::string>>;

inline void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh, empty folder for the running test, named after it and after this process, so two runs of
// the tests at once never share one. Every folder made here is removed when the test program ends.
inline fs::path test_folder(std::string_view prefix) {
  struct Made {
    std::vector<fs::path> folders;
    ~Made() {
      for (const fs::path& folder : folders) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
      }
    }
  };
  static Made made;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path folder = fs::path(::testing::TempDir()) / (std::string(prefix) + "-" + std::to_string(::getpid()) + "-" +
                                                      info->test_suite_name() + "-" + info->name());
  fs::remove_all(folder);
  fs::create_directories(folder);
  made.folders.push_back(folder);
  return folder;
}

// One key pair per test program: making one runs minisign, and nothing depends on a fresh one.
inline const vessmark::testing::MinisignKeyPair& test_keys() {
  static const vessmark::testing::MinisignKeyPair keys;
  return keys;
}
// As configured in the launcher: the public-key file wrapped in base64.
inline std::string test_pubkey() { return base64_encode(test_keys().public_key_file()); }

inline std::string manifest_text(const std::string& revision, const ClientFiles& files) {
  nlohmann::ordered_json artifacts = nlohmann::ordered_json::array();
  for (const auto& [path, content] : files) {
    artifacts.push_back({{"path", path}, {"sha256", sha256_hex(content)}, {"size", content.size()}});
  }
  return nlohmann::ordered_json{{"revision", revision}, {"artifacts", artifacts}}.dump();
}

inline std::uint64_t total_size(const ClientFiles& files) {
  std::uint64_t total = 0;
  for (const auto& file : files) total += file.second.size();
  return total;
}

// The update service: the manifest at /client/launcher-manifest.json, its signature beside it, and
// each file at /client/{path}.
class UpdateService {
 public:
  static constexpr const char* manifest_path = "/client/launcher-manifest.json";

  std::string manifest_url() const { return server.url(manifest_path); }
  std::string file_path(const std::string& path) const { return "/client/" + path; }
  size_t requests(const std::string& path) const { return server.request_count(file_path(path)); }

  // Publishes the revision, signed with the test key; its text.
  std::string publish(const std::string& revision, const ClientFiles& files, bool sign = true) {
    for (const auto& [path, content] : files) server.serve(file_path(path), content);
    return publish_manifest(manifest_text(revision, files), sign);
  }
  std::string publish_manifest(std::string text, bool sign = true) {
    server.serve(manifest_path, text);
    if (sign) {
      server.serve(std::string(manifest_path) + ".sig", base64_encode(test_keys().sign(text)));
    } else {
      server.answer_status(std::string(manifest_path) + ".sig", 404);
    }
    return text;
  }

  FixtureServer server;
};

// The `client-update` payloads sent so far, read back as records; any other event fails the test.
inline std::vector<ClientProgress> progress_events(const FakeShell& shell) {
  std::vector<ClientProgress> records;
  for (const auto& event : shell.events()) {
    EXPECT_EQ(event.name, "client-update");
    const auto value = nlohmann::json::parse(event.payload);
    ClientProgress record;
    record.phase = value.at("phase");
    record.channel = value.at("channel");
    if (!value.at("revision").is_null()) record.revision = value.at("revision");
    record.done = value.at("done");
    record.total = value.at("total");
    if (!value.at("file").is_null()) record.file = value.at("file");
    if (!value.at("message").is_null()) record.message = value.at("message");
    records.push_back(std::move(record));
  }
  return records;
}

inline ClientProgress progress(std::string phase, std::string channel, std::optional<std::string> revision = {},
                               std::uint64_t done = 0, std::uint64_t total = 0, std::optional<std::string> file = {},
                               std::optional<std::string> message = {}) {
  return ClientProgress{std::move(phase), std::move(channel), std::move(revision), done, total, std::move(file),
                        std::move(message)};
}

}  // namespace vessmark::test
