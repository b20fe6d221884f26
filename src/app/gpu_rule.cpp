/*
 * Sets the browser-arguments variable to the GPU-blocklist switch when launcher.json under APPDATA
 * and the identifier asks for it. The environment is read and written only through the
 * EnvironmentAccess callbacks, which process_environment backs with getenv and setenv.
 */
#include "app/gpu_rule.hpp"

#include <cstdlib>
#include <filesystem>

#include "app/launcher_config.hpp"

namespace vessmark {

bool apply_gpu_blocklist_rule(const EnvironmentAccess& environment, std::string_view identifier) {
  if (environment.get(browser_arguments_variable)) return true;  // set, even to "", is left alone
  const auto appdata = environment.get("APPDATA");
  if (!appdata) return true;
  const auto config = load_launcher_config(std::filesystem::path(*appdata) / identifier / "launcher.json");
  // A missing or unreadable file loads as the defaults, whose switch is off, and counts as
  // success.
  if (!config.ignore_gpu_blocklist) return true;
  return environment.set(browser_arguments_variable, gpu_blocklist_arguments);
}

EnvironmentAccess process_environment() {
  return EnvironmentAccess{
      [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      [](const char* name, const std::string& value) { return ::setenv(name, value.c_str(), 1) == 0; },
  };
}

}  // namespace vessmark
