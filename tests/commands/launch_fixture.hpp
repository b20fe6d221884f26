#pragma once
// A launcher after setup, as far as a launch sees it: the fake shell with its main window, the
// dispatcher with the launch commands, ports, the bridge and two channels in a temporary folder
// (serving a shipped build), an in-memory credential store and a recording browser.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "bridge_probe.hpp"
#include "commands/command_bodies.hpp"
#include "commands/launch_services.hpp"
#include "core/url.hpp"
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
    state_.live_channel.set(make_channel("live"));
    state_.beta_channel.set(make_channel("beta"));
    bridge_ = test::make_bridge(&shell_, &state_, state_.live_channel.get(), state_.beta_channel.get(), presence_,
                                root_ / "logs");
    state_.bridge.set(bridge_);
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

  // The ticket in the game window's address.
  std::string game_ticket() const {
    const auto* game = shell_.find("game");
    if (game == nullptr) return {};
    auto url = Url::parse(game->url);
    return url && url->query() ? query_param(*url->query(), "ticket").value_or("") : "";
  }
  // The login filed with a ticket: nothing when the ticket is not in the bridge's map.
  std::optional<std::optional<LaunchLogin>> ticket_login(const std::string& ticket) {
    return test::ticket_login(*bridge_, ticket);
  }
  // What ticket_login gives for a ticket filed without a login.
  const std::optional<std::optional<LaunchLogin>> no_login{std::in_place, std::nullopt};
  std::size_t ticket_count() { return bridge_ ? test::ticket_count(*bridge_) : 0; }

  std::filesystem::path root_;
  AppState state_;
  FakeShell shell_;
  TaskRuntime runtime_{2};
  Dispatcher dispatcher_;
  std::shared_ptr<LaunchServices> services_ = std::make_shared<LaunchServices>();
  std::shared_ptr<MemoryCredentialStore> credentials_ = std::make_shared<MemoryCredentialStore>();
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  std::shared_ptr<PresenceState> presence_ = test::make_presence();
  std::shared_ptr<BridgeState> bridge_;
};

}  // namespace vessmark::test
