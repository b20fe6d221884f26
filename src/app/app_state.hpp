#pragma once
// The launcher's one application state. Each slot has its own lock; a reader takes what it needs
// (a copy, another reference, a port) and lets go before working with it, so no two slot locks are
// ever held together by this type.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/launcher_config.hpp"
#include "core/result.hpp"

namespace vessmark {

// The shared objects of later layers, held here by reference only.
struct PresenceState;
struct BridgeState;
class ClientChannel;
struct PluginRoots;

struct AppPaths {
  std::filesystem::path config_file;    // launcher.json
  std::filesystem::path profiles_file;  // profiles.json
};

struct DeepLink {
  std::string action;  // "play" or "open"
  std::optional<std::int64_t> world;
  bool operator==(const DeepLink&) const = default;
};

// {"action":"play","world":7}, compact, world null when absent. Any thread.
std::string write_deep_link_json(const DeepLink& link);

// One value behind its own mutex. Any thread.
template <class T>
class Slot {
 public:
  Slot() = default;
  explicit Slot(T value) : value_(std::move(value)) {}
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  T take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, T{});
  }
  // Runs `f` on the value under the lock; keep it short.
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// Texts of the slots that setup has not filled yet.
inline constexpr const char* paths_not_ready_text = "app paths not ready";
inline constexpr const char* bridge_not_running_text = "launcher bridge is not running";
inline constexpr const char* updater_not_ready_text = "the updater is not ready";
inline constexpr const char* plugins_not_ready_text = "plugins are not ready";
inline constexpr const char* server_not_running_text = "static server is not running";

struct AppState {
  // Reconfigures Discord presence from the settings' `discordAppId` and `siteUrl`. Set once by the
  // program's start before the state is shared; empty in tests that do not care.
  using PresenceConfigurer = std::function<void(const std::string& app_id, const std::string& site_url)>;

  explicit AppState(std::shared_ptr<PresenceState> presence_state = nullptr, PresenceConfigurer configurer = {})
      : presence(std::move(presence_state)), configure_presence(std::move(configurer)),
        config(default_launcher_config()) {}

  const std::shared_ptr<PresenceState> presence;  // never replaced
  const PresenceConfigurer configure_presence;
  Slot<LauncherConfig> config;
  Slot<std::optional<AppPaths>> paths;
  Slot<std::shared_ptr<BridgeState>> bridge;
  Slot<std::shared_ptr<ClientChannel>> live_channel;
  Slot<std::shared_ptr<ClientChannel>> beta_channel;
  Slot<std::shared_ptr<PluginRoots>> plugin_roots;
  Slot<std::optional<DeepLink>> pending_deep_link;
  Slot<std::optional<std::uint16_t>> live_port;
  Slot<std::optional<std::uint16_t>> beta_port;

  // Each answers the slot's not-ready text while setup has not filled it. Any thread.
  Result<AppPaths> require_paths() const;
  Result<std::shared_ptr<BridgeState>> require_bridge() const;
  Result<std::shared_ptr<PluginRoots>> require_plugin_roots() const;
};

// Saves a changed settings record and puts it into effect: the file first (while the paths are
// known), then presence, then the record in memory. A failed write changes nothing and answers
// the system's text. Concurrent read-change-apply sequences go through `settings_writer_lock`
// so that no change is lost. Any thread.
Status apply_launcher_config(AppState& state, LauncherConfig config);
std::mutex& settings_writer_lock();

}  // namespace vessmark
