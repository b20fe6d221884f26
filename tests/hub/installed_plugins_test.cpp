// Plugin manifests, the folder check, the scan of both roots and the folder lookup.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "hub/installed_plugins.hpp"

namespace vessmark {
namespace {

namespace fs = std::filesystem;

// Parent folders are made first, so a case can write straight into a folder that does not exist
// yet. Binary mode keeps the text byte for byte.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A missing `main` defaults to "main.js", a null `config` reads as no value, and unknown fields
// such as `other` are ignored. An array is read by position, so its third element is the version.
TEST(PluginManifest, ReadsWithDefaultsAndRefusesBadRecords) {
  auto minimal = read_plugin_manifest("{\"id\":\"a\",\"name\":\"A\",\"config\":null,\"other\":[1]}");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->main, "main.js");
  EXPECT_FALSE(minimal->config.has_value());
  auto array = read_plugin_manifest("[\"a\",\"A\",\"1\"]");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->version, "1");
  // Every refusal carries its exact error text with line and column. A leading byte order mark is
  // not skipped: it fails at column 1.
  const std::pair<std::string, std::string> refused[] = {
      {"{\"name\":\"A\"}", "missing field `id` at line 1 column 12"},
      {"{\"id\":\"a\"}", "missing field `name` at line 1 column 10"},
      {"{\"id\":\"a\",\"id\":\"b\",\"name\":\"A\"}", "duplicate field `id` at line 1 column 14"},
      {"{\"id\":\"a\",\"name\":\"A\",\"version\":1}", "invalid type: integer `1`, expected a string at line 1 column 32"},
      {"[\"a\"]", "invalid length 1, expected struct Manifest with 8 elements at line 1 column 5"},
      {"\xEF\xBB\xBF{\"id\":\"a\",\"name\":\"A\"}", "expected value at line 1 column 1"},
  };
  for (const auto& [text, error] : refused) {
    auto manifest = read_plugin_manifest(text);
    ASSERT_FALSE(manifest) << text;
    EXPECT_EQ(manifest.error().text(), error) << text;
  }
}

class PluginFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern is a mutable string
    // passed through `data()`.
    std::string pattern = (fs::temp_directory_path() / "vessmark-plugins-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    roots = create_plugin_roots(root / "shipped", root / "config" / "user");
    ASSERT_TRUE(fs::is_directory(roots->user));
  }
  void TearDown() override { fs::remove_all(root); }
  // An empty `main` leaves the script out, so a case can test a missing script.
  void plugin(const fs::path& folder, const std::string& manifest, const std::string& main = "main.js") {
    write_text(folder / "manifest.json", manifest);
    if (!main.empty()) write_text(folder / main, "//");
  }
  fs::path root;
  std::shared_ptr<PluginRoots> roots;
};

// Only the first problem is reported. Folder "x" holding a 49-character id also has the wrong
// folder name, but the id problem comes first. Ids may be up to 48 characters and must be lower
// case.
TEST_F(PluginFolders, FolderCheckReportsTheFirstProblem) {
  const std::string id48(48, 'a');
  const struct {
    std::string folder, manifest, main;
    std::optional<std::string> problem;
  } cases[] = {
      {id48, "{\"id\":\"" + id48 + "\",\"name\":\"n\"}", "main.js", std::nullopt},
      {"x", "{\"id\":\"" + std::string(49, 'a') + "\",\"name\":\"n\"}", "main.js", plugin_id_problem_text},
      {"Up", "{\"id\":\"Up\",\"name\":\"n\"}", "main.js", plugin_id_problem_text},
      {"demo", "{\"id\":\"Demo\",\"name\":\"n\"}", "main.js", plugin_id_problem_text},
      {"Demo2", "{\"id\":\"demo2\",\"name\":\"n\"}", "main.js", "its folder should be called demo2"},
      {"slash", "{\"id\":\"slash\",\"name\":\"n\",\"main\":\"lib\\\\m.js\"}", "lib/m.js", "its script lib\\m.js is missing"},
      {"sub", "{\"id\":\"sub\",\"name\":\"n\",\"main\":\"lib/m.js\"}", "lib/m.js", std::nullopt},
      {"nomain", "{\"id\":\"nomain\",\"name\":\"n\"}", "", "its script main.js is missing"},
      {"perm", "{\"id\":\"perm\",\"name\":\"n\",\"permissions\":[\"chat\",\"Chat\"]}", "main.js",
       "it asks for an unknown permission \"Chat\""},
  };
  for (const auto& c : cases) {
    plugin(root / "checks" / c.folder, c.manifest, c.main);
    auto checked = validate_plugin_folder(root / "checks" / c.folder, "bundled");
    ASSERT_TRUE(checked) << c.folder;
    EXPECT_EQ(checked->problem, c.problem) << c.folder;
  }
  // A manifest without `name` cannot be read at all, so the check fails instead of returning a
  // problem.
  write_text(root / "checks" / "bad" / "manifest.json", "{\"id\":\"bad\"}");
  EXPECT_FALSE(validate_plugin_folder(root / "checks" / "bad", "bundled"));
}

// The user's `dup` hides the shipped one and, having a problem, shows as off despite being
// enabled. `.hub` marks a hub install only in the user root, so shipped `hubbed` stays "bundled".
// Dot-folders and loose files are skipped. Names sort lower-cased as ab, Abc, User dup, zed.
TEST_F(PluginFolders, ScanJoinsBothRootsAndSortsByLowerCasedName) {
  plugin(roots->shipped / "zed", "{\"id\":\"zed\",\"name\":\"zed\"}");
  plugin(roots->shipped / "dup", "{\"id\":\"dup\",\"name\":\"Shipped dup\"}");
  plugin(roots->shipped / "hubbed", "{\"id\":\"hubbed\",\"name\":\"Abc\"}");
  write_text(roots->shipped / "hubbed" / ".hub", "");
  plugin(roots->user / "dup", "{\"id\":\"dup\",\"name\":\"User dup\",\"permissions\":[\"x\"]}");
  plugin(roots->user / "ab", "{\"id\":\"ab\",\"name\":\"ab\"}");
  write_text(roots->user / "ab" / ".hub", "");
  plugin(roots->user / ".partial-x", "{\"id\":\"x\",\"name\":\"x\"}");
  write_text(roots->user / "loose.txt", "");
  auto plugins = scan_installed_plugins(*roots, {"dup", "ab", "zed"});
  std::vector<std::string> seen;
  for (const auto& p : plugins) {
    seen.push_back(p.manifest.id + ":" + p.source + ":" + (p.enabled ? "on" : "off") + (p.problem ? ":problem" : ""));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"ab:hub:on", "hubbed:bundled:off", "dup:user:off:problem", "zed:bundled:on"}));
  // The lookup passes over the user's broken copy to the shipped one, and refuses odd ids.
  EXPECT_EQ(find_plugin_folder(*roots, "dup"), roots->shipped / "dup");
  EXPECT_EQ(find_plugin_folder(*roots, "ab"), roots->user / "ab");
  // An id shaped like a path is refused instead of being resolved against the roots.
  EXPECT_FALSE(find_plugin_folder(*roots, "../shipped/zed"));
  EXPECT_FALSE(find_plugin_folder(*roots, "nothing"));
}

// A manifest that is no regular file (a FIFO nobody writes, a link to an endless device, an
// oversized file) makes its plugin unreadable, at once: the scan neither stalls nor fills memory,
// and the other plugins are listed as usual.
TEST_F(PluginFolders, AManifestThatIsNoRegularFileIsUnreadable) {
  plugin(roots->user / "good", "{\"id\":\"good\",\"name\":\"good\"}");
  fs::create_directories(roots->user / "fifo");
  write_text(roots->user / "fifo" / "main.js", "//");
  ASSERT_EQ(::mkfifo((roots->user / "fifo" / "manifest.json").c_str(), 0600), 0);
  fs::create_directories(roots->user / "device");
  write_text(roots->user / "device" / "main.js", "//");
  fs::create_symlink("/dev/zero", roots->user / "device" / "manifest.json");
  fs::create_directories(roots->user / "huge");
  write_text(roots->user / "huge" / "main.js", "//");
  write_text(roots->user / "huge" / "manifest.json", "");
  fs::resize_file(roots->user / "huge" / "manifest.json", std::uintmax_t{8} << 30);  // sparse
  // Each of these manifests makes the check fail outright instead of reporting a problem.
  for (const char* name : {"fifo", "device", "huge"}) EXPECT_FALSE(validate_plugin_folder(roots->user / name, "user")) << name;
  auto plugins = scan_installed_plugins(*roots, {"good", "fifo", "device", "huge"});
  // Unreadable plugins are left out of the scan entirely, not listed with a problem.
  ASSERT_EQ(plugins.size(), 1u);
  EXPECT_EQ(plugins[0].manifest.id, "good");
  EXPECT_FALSE(find_plugin_folder(*roots, "fifo"));
}

// Roots that do not exist give an empty list, not a failure.
TEST_F(PluginFolders, MissingRootsGiveAnEmptyList) {
  PluginRoots missing{root / "no1", root / "no2"};
  EXPECT_TRUE(scan_installed_plugins(missing, {}).empty());
}

}  // namespace
}  // namespace vessmark
