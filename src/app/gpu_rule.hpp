#pragma once
// The one start-up setting that must act before any web view exists: when the user asked to
// ignore the GPU blocklist, the web runtime's extra-arguments variable carries the switch. Read
// from launcher.json under $APPDATA, as on the system the launcher was first made for; nothing is
// read or set when the variable is already set or APPDATA is not.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vessmark {

inline constexpr const char* browser_arguments_variable = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr const char* gpu_blocklist_arguments =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --ignore-gpu-blocklist";

struct EnvironmentAccess {
  std::function<std::optional<std::string>(const char* name)> get;
  std::function<bool(const char* name, const std::string& value)> set;  // false: could not be set
};

// Main thread, before the shell starts. False when the variable had to be set and could not be.
bool apply_gpu_blocklist_rule(const EnvironmentAccess& environment, std::string_view identifier);

// The process environment. Main thread only while no other thread reads the environment.
EnvironmentAccess process_environment();

}  // namespace vessmark
