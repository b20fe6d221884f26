#pragma once
// What the launcher update tests share: release archives made in memory (fixtures/tar_writer.hpp), a
// temporary install folder that looks like an unpacked release, a loopback feed, and the two
// commands on a fake shell.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "commands/dispatcher.hpp"
#include "core/base64.hpp"
#include "fixtures/fixture_server.hpp"
#include "fixtures/minisign_cli.hpp"
#include "fixtures/tar_writer.hpp"
#include "launcher_update/install_folder.hpp"
#include "launcher_update/launcher_update_commands.hpp"
#include "launcher_update/successor.hpp"
#include "platform/process_starter.hpp"
#include "shell/fake_shell.hpp"

namespace vessmark::test {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::filesystem::path make_temp_folder(const char* name) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  return pattern;
}

// Every path below `folder` with its content (files), "->target" (links) or "/" (folders).
inline std::map<std::string, std::string> folder_listing(const std::filesystem::path& folder) {
  std::map<std::string, std::string> listing;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    if (entry.is_symlink()) {
      listing[name] = "->" + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      listing[name] = "/";
    } else {
      listing[name] = read_text(entry.path());
    }
  }
  return listing;
}

// A release folder as an archive: the launcher file at the top, the marker, one resource.
inline std::vector<TarEntry> release_entries(const std::string& launcher_text) {
  return {{"./", '5', "", 0755},
          {"./vessmark-launcher", '0', launcher_text, 0755},
          {std::string("./") + release_marker_name, '0', "", 0644},
          {"./resources/", '5', "", 0755},
          {"./resources/dist.txt", '0', "client " + launcher_text, 0644}};
}

// Notes, for each program it starts, whether the shell still held single instance at that moment.
class ClaimNotingStarter final : public ProcessStarter {
 public:
  ClaimNotingStarter(const FakeShell& shell, std::shared_ptr<ProcessStarter> inner)
      : shell_(shell), inner_(std::move(inner)) {}
  Status start(const std::vector<std::string>& arguments) override {
    {
      std::lock_guard lock(mutex_);
      held_.push_back(shell_.holds_single_instance());
    }
    return inner_->start(arguments);
  }
  std::vector<bool> held_at_start() const {
    std::lock_guard lock(mutex_);
    return held_;
  }

 private:
  const FakeShell& shell_;
  std::shared_ptr<ProcessStarter> inner_;
  mutable std::mutex mutex_;
  std::vector<bool> held_;
};

class LauncherUpdateFixture : public ::testing::Test {
 protected:
  LauncherUpdateFixture() : dispatcher_(state_, shell_, runtime_) {
    root_ = make_temp_folder("vessmark-launcher-update");
    install_ = root_ / "Vessmark";
    std::filesystem::create_directories(install_ / "resources");
    write_text(install_ / "vessmark-launcher", "old launcher");
    std::filesystem::permissions(install_ / "vessmark-launcher", std::filesystem::perms(0755));
    write_text(install_ / release_marker_name, "");
    write_text(install_ / "resources" / "dist.txt", "client old launcher");

    services_->settings.pubkey = base64_encode(keys_.public_key_file());
    services_->settings.current_version = parse_semver("0.3.0").value();
    services_->settings.args = {(install_ / "vessmark-launcher").string(), "kvo://open"};
    services_->settings.executable = install_ / "vessmark-launcher";
    services_->start_successor = [this](const std::vector<std::string>& arguments, std::span<const int>) {
      return claims_->start(arguments);
    };
    services_->end_process = [this](int code) {
      std::lock_guard lock(ended_mutex_);
      ended_with_ = code;
    };
    services_->gate_folder = gate_folder_;
    add_launcher_update_commands(dispatcher_, services_);
    shell_.set_command_handler(dispatcher_.handler());
    WindowConfig main;
    EXPECT_TRUE(shell_.create_window(main));
    set_feed(server_.url("/latest.json"));
  }
  ~LauncherUpdateFixture() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    std::filesystem::remove_all(gate_folder_, ignored);
  }

  void set_feed(const std::string& address) {
    state_.config.with([&](LauncherConfig& config) { config.launcher_update_url = address; });
  }

  // Serves a release at `version` whose archive holds `archive` and is signed with `signer` and
  // the trusted comment given (minisign's own when none).
  void publish(const std::string& version, const std::string& archive, const testing::MinisignKeyPair& signer,
               std::optional<std::string> comment) {
    server_.serve("/release.tar.gz", archive);
    const std::string signature = base64_encode(signer.sign(archive, false, comment));
    server_.serve("/latest.json", R"({"version":")" + version + R"(","platforms":{")" + platform_key() +
                                      R"(":{"url":")" + server_.url("/release.tar.gz") + R"(","signature":")" +
                                      signature + R"("}}})");
  }
  void publish(const std::string& version, const std::string& archive) {
    publish(version, archive, keys_, "version:" + version);
  }

  static std::string platform_key() { return std::string(release_target) + "-" + std::string(release_arch); }

  std::string call(std::string_view name) {
    auto answer = shell_.invoke("main", name, "{}");
    return answer ? *answer : "error: " + answer.error();
  }

  // The launcher-update payloads sent so far, in order.
  std::vector<std::string> progress_events() const {
    std::vector<std::string> payloads;
    for (const auto& event : shell_.events()) {
      if (event.name == "launcher-update") payloads.push_back(event.payload);
    }
    return payloads;
  }

  // Folders beside the install folder other than itself.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root_)) {
      if (entry.path() != install_) names.push_back(entry.path().filename().string());
    }
    return names;
  }

  testing::MinisignKeyPair keys_;
  FixtureServer server_;
  std::filesystem::path root_;
  std::filesystem::path install_;
  // Where the update gate's locks lie, apart from the install's folders.
  std::filesystem::path gate_folder_ = make_temp_folder("vessmark-update-gate-locks");
  std::shared_ptr<RecordingProcessStarter> starter_ = std::make_shared<RecordingProcessStarter>();
  std::shared_ptr<LauncherUpdateServices> services_ = std::make_shared<LauncherUpdateServices>();
  // The exit code the install ended the process with, if it did. Written on the install's thread.
  std::optional<int> ended_with() const {
    std::lock_guard lock(ended_mutex_);
    return ended_with_;
  }
  AppState state_;
  FakeShell shell_;
  std::shared_ptr<ClaimNotingStarter> claims_ = std::make_shared<ClaimNotingStarter>(shell_, starter_);
  TaskRuntime runtime_{2};
  Dispatcher dispatcher_;

 private:
  mutable std::mutex ended_mutex_;
  std::optional<int> ended_with_;
};

}  // namespace vessmark::test
