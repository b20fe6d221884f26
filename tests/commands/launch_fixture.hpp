#pragma once
// A launcher after setup, as far as a launch sees it: the fake shell with its main window, the
// dispatcher with the launch commands, ports, a bridge stand-in and two channels in a temporary
// folder, and recording stand-ins for the bridge's tickets, the updater and the browser.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "commands/command_bodies.hpp"
#include "commands/launch_services.hpp"
#include "platform/memory_credential_store.hpp"
#include "platform/opener.hpp"
#include "shell/fake_shell.hpp"
#include "updater/client_channel.hpp"
#include "updater/installed_record.hpp"

namespace vessmark::test {

class LaunchFixture : public testing::Test {
 protected:
  LaunchFixture() : dispatcher_(state_, shell_, runtime_) {
    root_ = std::filesystem::path(testing::TempDir()) /
            ("launch-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "dist");

    services_->credentials = credentials_;
    services_->opener = opener_;
    services_->environment = std::make_shared<FixedEnvironment>(std::map<std::string, std::string>{});
    services_->file_ticket = [this](const std::shared_ptr<BridgeState>&, const std::string& ticket,
                                    std::optional<GameLogin> login) {
      std::lock_guard lock(mutex_);
      tickets_.emplace_back(ticket, std::move(login));
    };
    services_->update_client = [this](ClientChannel& channel, const std::string& address) {
      std::lock_guard lock(mutex_);
      updates_.push_back(channel.channel + " " + address);
    };
    services_->roll_back_client = [this](ClientChannel& channel) {
      std::lock_guard lock(mutex_);
      rollbacks_.push_back(channel.channel);
    };
    add_launch_commands(dispatcher_, services_);
    shell_.set_command_handler(dispatcher_.handler());
    WindowConfig main;
    EXPECT_TRUE(shell_.create_window(main));
  }
  ~LaunchFixture() override { std::filesystem::remove_all(root_); }

  // What setup fills: both ports, the bridge and both channels (serving the shipped build).
  void set_up_launcher() {
    state_.live_port.set(43610);
    state_.beta_port.set(43611);
    bridge_holder_ = std::make_shared<int>(0);
    // The bridge is only passed along to `file_ticket` here, never looked into.
    state_.bridge.set(std::shared_ptr<BridgeState>(bridge_holder_, reinterpret_cast<BridgeState*>(bridge_holder_.get())));
    state_.live_channel.set(create_client_channel(nullptr, "live", root_ / "client", root_ / "dist", "bundled", {}));
    state_.beta_channel.set(create_client_channel(nullptr, "beta", root_ / "client-beta", root_ / "dist", "bundled", {}));
    state_.config.with([](LauncherConfig& config) { config.site_url = "https://site.example///"; });
  }

  std::string call(std::string_view name, std::string_view args = "{}") {
    auto answer = shell_.invoke("main", name, args);
    return answer ? *answer : "error: " + answer.error();
  }

  std::vector<std::pair<std::string, std::optional<GameLogin>>> tickets() {
    std::lock_guard lock(mutex_);
    return tickets_;
  }

  std::filesystem::path root_;
  AppState state_;
  FakeShell shell_;
  TaskRuntime runtime_{2};
  Dispatcher dispatcher_;
  std::shared_ptr<LaunchServices> services_ = std::make_shared<LaunchServices>();
  std::shared_ptr<MemoryCredentialStore> credentials_ = std::make_shared<MemoryCredentialStore>();
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  std::shared_ptr<int> bridge_holder_;

  std::mutex mutex_;
  std::vector<std::pair<std::string, std::optional<GameLogin>>> tickets_;
  std::vector<std::string> updates_;
  std::vector<std::string> rollbacks_;
};

}  // namespace vessmark::test
