#include "platform/linux/desktop_scheme_registrar.hpp"

#include <gtest/gtest.h>

#include "core/file_io.hpp"

namespace vessmark {
namespace {

TEST(DesktopSchemeRegistrar, QuotesTheExecutablePath) {
  EXPECT_EQ(desktop_exec_line("/opt/vessmark/vessmark-launcher"), "\"/opt/vessmark/vessmark-launcher\" %u");
  EXPECT_EQ(desktop_exec_line("/home/a b/$x`y\"z%\\w"), "\"/home/a b/\\$x\\`y\\\"z%%\\\\\\\\w\" %u");
}

TEST(DesktopSchemeRegistrar, SetsTheDefaultHandlerAndKeepsTheRest) {
  const std::string id = "net.vessmark.launcher.desktop";
  EXPECT_EQ(with_default_handler("", "x-scheme-handler/kvo", id),
            "[Default Applications]\nx-scheme-handler/kvo=" + id + "\n");
  EXPECT_EQ(with_default_handler("[Added Associations]\ntext/plain=a.desktop;\n", "x-scheme-handler/kvo", id),
            "[Added Associations]\ntext/plain=a.desktop;\n\n[Default Applications]\nx-scheme-handler/kvo=" + id + "\n");
  EXPECT_EQ(with_default_handler("[Default Applications]\ntext/html=b.desktop\nx-scheme-handler/kvo=old.desktop\n"
                                 "[Added Associations]\nx-scheme-handler/kvo=other.desktop;\n",
                                 "x-scheme-handler/kvo", id),
            "[Default Applications]\ntext/html=b.desktop\nx-scheme-handler/kvo=" + id +
                "\n[Added Associations]\nx-scheme-handler/kvo=other.desktop;\n");
  EXPECT_EQ(with_default_handler("[Default Applications]\ntext/html=b.desktop\n[Other]\n", "x-scheme-handler/kvo", id),
            "[Default Applications]\ntext/html=b.desktop\nx-scheme-handler/kvo=" + id + "\n[Other]\n");
}

TEST(DesktopSchemeRegistrar, WritesTheEntryAndTheList) {
  const auto home = std::filesystem::path(testing::TempDir()) / "scheme-registrar";
  std::filesystem::remove_all(home);
  DesktopSchemeRegistrar registrar("/opt/v/launcher", home / "data", home / "config", "net.vessmark.launcher.desktop",
                                   "Vessmark");
  ASSERT_TRUE(registrar.register_scheme("kvo"));
  ASSERT_TRUE(registrar.register_scheme("kvo"));  // again at the next start: same result
  EXPECT_EQ(*read_file(home / "data" / "applications" / "net.vessmark.launcher.desktop", record_file_cap),
            "[Desktop Entry]\nType=Application\nName=Vessmark\nExec=\"/opt/v/launcher\" %u\nTerminal=false\n"
            "NoDisplay=true\nMimeType=x-scheme-handler/kvo;\n");
  EXPECT_EQ(*read_file(home / "config" / "mimeapps.list", record_file_cap),
            "[Default Applications]\nx-scheme-handler/kvo=net.vessmark.launcher.desktop\n");
}

}  // namespace
}  // namespace vessmark
