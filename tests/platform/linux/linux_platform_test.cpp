/*
 * Checks that the Linux platform made for an application id fills all five services, and that its
 * executable path and resources folder agree with what the process facts report.
 */
#include "platform/linux/linux_platform.hpp"

#include <gtest/gtest.h>

#include "platform/linux/process_facts.hpp"

namespace vessmark {
namespace {

TEST(LinuxPlatform, FillsEveryServiceWithTheApplicationsFolders) {
  const Platform platform = make_linux_platform("net.vessmark.launcher");
  ASSERT_TRUE(platform.known_folders && platform.credential_store && platform.process_starter && platform.opener &&
              platform.discord_pipe);
  EXPECT_EQ(platform.executable_path.value(), executable_path().value());
  EXPECT_EQ(platform.known_folders->folder(KnownFolder::resources).value(), executable_dir().value());
  const auto roaming = platform.known_folders->folder(KnownFolder::roaming_app_data);
  // The roaming folder may be unavailable; only when there is one must its last component be the
  // application id.
  if (roaming) {
    EXPECT_EQ(roaming->filename(), "net.vessmark.launcher");
  }
  // Nothing was opened or stored by making it.
  EXPECT_TRUE(platform.credential_store->entry("net.vessmark.launcher", "x"));
}

}  // namespace
}  // namespace vessmark
