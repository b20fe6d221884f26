/*
 * Tests the rule that sets the browser arguments variable before start-up. The rule reads
 * launcher.json in the application's folder under APPDATA. It sets gpu_blocklist_arguments only
 * when the file parses, asks for it, and the variable is still unset, even to empty. The
 * environment is a map behind get and set callbacks, so no process variable changes.
 */
#include "app/gpu_rule.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace vessmark {
namespace {

TEST(GpuRule, SetsTheSwitchOnlyWhenTheFileAsksAndNothingIsSet) {
  const auto appdata = std::filesystem::path(testing::TempDir()) / "gpu-rule";
  const auto folder = appdata / "net.vessmark.launcher";
  std::filesystem::create_directories(folder);

  struct Case {
    std::string name;
    std::optional<std::string> file;  // launcher.json under APPDATA, or none
    bool appdata_set;
    std::optional<std::string> preset;  // the variable before the rule
    std::optional<std::string> expected;
  };
  const std::string on = R"({"ignoreGpuBlocklist":true})";
  const Case cases[] = {
      {"asked", on, true, std::nullopt, gpu_blocklist_arguments},
      {"already set", on, true, "--x", "--x"},
      {"already set empty", on, true, "", ""},
      {"not asked", R"({"ignoreGpuBlocklist":false})", true, std::nullopt, std::nullopt},
      {"bad file", R"({"ignoreGpuBlocklist":true,})", true, std::nullopt, std::nullopt},
      {"no file", std::nullopt, true, std::nullopt, std::nullopt},
      {"no APPDATA", on, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The file is removed first, so a case without a file does not see the previous case's file.
    std::filesystem::remove(folder / "launcher.json");
    if (c.file) std::ofstream(folder / "launcher.json") << *c.file;
    std::map<std::string, std::string> variables;
    if (c.appdata_set) variables["APPDATA"] = appdata.string();
    if (c.preset) variables[browser_arguments_variable] = *c.preset;
    EnvironmentAccess environment{
        [&](const char* name) -> std::optional<std::string> {
          auto found = variables.find(name);
          return found == variables.end() ? std::nullopt : std::optional(found->second);
        },
        [&](const char* name, const std::string& value) {
          variables[name] = value;
          return true;
        }};
    // The rule answers success in every case, even when it leaves the variable alone; only the
    // variable tells the cases apart.
    EXPECT_TRUE(apply_gpu_blocklist_rule(environment, "net.vessmark.launcher")) << c.name;
    auto found = variables.find(browser_arguments_variable);
    EXPECT_EQ(found == variables.end() ? std::nullopt : std::optional(found->second), c.expected) << c.name;
  }
  // Pins the argument text's length, so any edit to it shows here.
  EXPECT_EQ(std::string(gpu_blocklist_arguments).size(), 85u);
}

}  // namespace
}  // namespace vessmark
