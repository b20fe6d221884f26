#pragma once
// A launcher after setup, as far as a launch sees it: the fake shell with its main window, the
// dispatcher with the launch commands, ports, a bridge stand-in and two channels in a temporary
// folder (serving a shipped build), an in-memory credential store, and recording stand-ins for the
// bridge's tickets and the browser.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
    std::ofstream(root_ / "dist" / "index.html") << "<!doctype html><title>shipped</title>";

    services_->credentials = credentials_;
    services_->opener = opener_;
    services_->environment = std::make_shared<FixedEnvironment>(std::map<std::string, std::string>{});
    services_->file_ticket = [this](const std::shared_ptr<BridgeState>&, const std::string& ticket,
                                    std::optional<GameLogin> login) {
      std::lock_guard lock(mutex_);
      tickets_.emplace_back(ticket, std::move(login));
    };
    add_launch_commands(dispatcher_, services_);
    shell_.set_command_handler(dispatcher_.handler());
    EXPECT_TRUE(shell_.create_window(WindowConfig{}));
  }
  ~LaunchFixture() override { std::filesystem::remove_all(root_); }

  std::shared_ptr<ClientChannel> make_channel(const std::string& name, const std::string& source = "bundled") {
    return create_client_channel(&shell_, name, root_ / (name == "beta" ? "client-beta" : "client"), root_ / "dist",
                                 source, std::nullopt);
  }

  // What setup fills: both ports, the bridge and both channels.
  void set_up_launcher() {
    state_.live_port.set(43610);
    state_.beta_port.set(43611);
    bridge_holder_ = std::make_shared<int>(0);
    // The bridge is only passed along to `file_ticket` here, never looked into.
    state_.bridge.set(std::shared_ptr<BridgeState>(bridge_holder_, reinterpret_cast<BridgeState*>(bridge_holder_.get())));
    state_.live_channel.set(make_channel("live"));
    state_.beta_channel.set(make_channel("beta"));
    // No address of the real services: tests talk to 127.0.0.1 only.
    state_.config.with([](LauncherConfig& config) {
      config = LauncherConfig{};
      config.site_url = "https://site.example///";
      config.after_launch = "keep";
    });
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
};

}  // namespace vessmark::test
