/*
 * Tests the helpers that build the desktop entry's Exec line and edit the text of a mimeapps.list.
 * It also tests the registrar, which writes the entry under the data folder and the default
 * handler under the configuration folder. Registering twice must leave the same files. A failed
 * registration must begin its error with the path it could not make or read.
 */
#include "platform/linux/desktop_scheme_registrar.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/file_io.hpp"

namespace vessmark {
namespace {

TEST(DesktopSchemeRegistrar, QuotesTheExecutablePath) {
  EXPECT_EQ(desktop_exec_line("/opt/vessmark/vessmark-launcher"), "\"/opt/vessmark/vessmark-launcher\" %u");
  // One input backslash becomes four, `$`, backtick and `"` each get one backslash, `%` is
  // doubled, and the space stays as it is inside the quotes.
  EXPECT_EQ(desktop_exec_line("/home/a b/$x`y\"z%\\w"), "\"/home/a b/\\$x\\`y\\\"z%%\\\\\\\\w\" %u");
}

TEST(DesktopSchemeRegistrar, SetsTheDefaultHandlerAndKeepsTheRest) {
  const std::string id = "net.vessmark.launcher.desktop";
  // With no list yet, a new section is made. Another section is kept, and a blank line goes before
  // the new one.
  EXPECT_EQ(with_default_handler("", "x-scheme-handler/kvo", id),
            "[Default Applications]\nx-scheme-handler/kvo=" + id + "\n");
  EXPECT_EQ(with_default_handler("[Added Associations]\ntext/plain=a.desktop;\n", "x-scheme-handler/kvo", id),
            "[Added Associations]\ntext/plain=a.desktop;\n\n[Default Applications]\nx-scheme-handler/kvo=" + id + "\n");
  // An existing key in the default section is replaced in place. The same key under another
  // section is left as it is.
  EXPECT_EQ(with_default_handler("[Default Applications]\ntext/html=b.desktop\nx-scheme-handler/kvo=old.desktop\n"
                                 "[Added Associations]\nx-scheme-handler/kvo=other.desktop;\n",
                                 "x-scheme-handler/kvo", id),
            "[Default Applications]\ntext/html=b.desktop\nx-scheme-handler/kvo=" + id +
                "\n[Added Associations]\nx-scheme-handler/kvo=other.desktop;\n");
  // A missing key is added at the end of the existing default section, before the next section
  // starts.
  EXPECT_EQ(with_default_handler("[Default Applications]\ntext/html=b.desktop\n[Other]\n", "x-scheme-handler/kvo", id),
            "[Default Applications]\ntext/html=b.desktop\nx-scheme-handler/kvo=" + id + "\n[Other]\n");
}

TEST(DesktopSchemeRegistrar, WritesTheEntryAndTheList) {
  const auto home = std::filesystem::path(testing::TempDir()) / "scheme-registrar";
  // Clears files left by an earlier run, which could change what is read back.
  std::filesystem::remove_all(home);
  DesktopSchemeRegistrar registrar("/opt/v/launcher", home / "data", home / "config", "net.vessmark.launcher.desktop",
                                   "Vessmark");
  ASSERT_TRUE(registrar.register_scheme("kvo"));
  ASSERT_TRUE(registrar.register_scheme("kvo"));  // again at the next start: same result
  EXPECT_EQ(*read_file(home / "data" / "applications" / "net.vessmark.launcher.desktop", record_file_cap),
            "[Desktop Entry]\nType=Application\nName=Vessmark\nExec=\"/opt/v/launcher\" %u\nTerminal=false\n"
            "NoDisplay=true\nMimeType=x-scheme-handler/kvo;\n");
  // After two registrations the list still holds a single line for the scheme.
  EXPECT_EQ(*read_file(home / "config" / "mimeapps.list", record_file_cap),
            "[Default Applications]\nx-scheme-handler/kvo=net.vessmark.launcher.desktop\n");
}

// A registration that fails says which file or folder it could not make or read, for the player or
// whoever helps them to look at; the launcher prints it as it starts.
TEST(DesktopSchemeRegistrar, AFailureNamesThePath) {
  struct Case {
    const char* what;
    const char* blocked;    // made a file, or a folder with "/" at the end, under the home
    const char* named;      // the path the error begins with, under the home
  };
  const Case cases[] = {
      {"no applications folder", "data/applications", "data/applications: "},
      {"no desktop entry", "data/applications/net.vessmark.launcher.desktop/", "data/applications/net.vessmark.launcher.desktop: "},
      {"no configuration folder", "config", "config: "},
      {"a list that is a folder", "config/mimeapps.list/", "config/mimeapps.list: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto home = std::filesystem::path(testing::TempDir()) / "scheme-registrar-failures";
    std::filesystem::remove_all(home);
    const std::string blocked = c.blocked;
    if (blocked.ends_with('/')) {
      // A non-empty folder stands where a file has to be written.
      std::filesystem::create_directories(home / blocked / "inside");
    } else {
      std::filesystem::create_directories((home / blocked).parent_path());
      std::ofstream(home / blocked) << "in the way";
    }
    DesktopSchemeRegistrar registrar("/opt/v/launcher", home / "data", home / "config", "net.vessmark.launcher.desktop",
                                     "Vessmark");
    const Status registered = registrar.register_scheme("kvo");
    ASSERT_FALSE(registered);
    // Only the start of the error is fixed: the path joined to the home folder, followed by ": ".
    EXPECT_TRUE(registered.error().starts_with((home / c.named).string())) << registered.error();
    // Each case starts from an empty home folder, so nothing one case blocked reaches the next.
    std::filesystem::remove_all(home);
  }
}

}  // namespace
}  // namespace vessmark
