#include "hub/hub_install.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "hub/hub_site.hpp"
#include "platform/file_system.hpp"

namespace vessmark::hub_test {
namespace {

class HubInstallTest : public HubTest {
 protected:
  Status install(const std::string& id) { return hub_install_plugin(state_, context_, id); }
  std::string install_error(const std::string& id) {
    auto result = install(id);
    return result ? "<installed>" : result.error();
  }
  std::string installed_version(const std::string& id) {
    auto manifest = read_plugin_manifest(read(user_ / id / "manifest.json"));
    return manifest ? manifest->version : "<none>";
  }
};

TEST_F(HubInstallTest, InstallsThenReinstallsWithoutDownloadingThenUpdates) {
  publish({offer("demo", "1.0.0", {"chat"})});
  set_enabled({"demo", "other"});

  ASSERT_TRUE(install("demo"));
  EXPECT_EQ(read(user_ / "demo" / "main.js"), "// demo 1.0.0\n");
  EXPECT_EQ(read(user_ / "demo" / ".hub"), index_url());
  EXPECT_EQ(user_entries(), std::vector<std::string>{"demo"});
  EXPECT_EQ(enabled(), (std::vector<std::string>{"other", "demo"}));
  const auto on_disk = read_launcher_config(read(dir_.path() / "launcher.json"));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->enabled_plugins, (std::vector<std::string>{"other", "demo"}));

  // At the hub's version nothing is downloaded; the id still moves to the end.
  set_enabled({"demo", "other"});
  ASSERT_TRUE(install("demo"));
  EXPECT_EQ(server_.request_count("/hub/demo/1.0.0/main.js"), 1u);
  EXPECT_EQ(server_.request_count("/hub/demo/1.0.0/manifest.json"), 1u);
  EXPECT_EQ(enabled(), (std::vector<std::string>{"other", "demo"}));

  publish({offer("demo", "1.1.0", {"chat"})});
  ASSERT_TRUE(install("demo"));
  EXPECT_EQ(read(user_ / "demo" / "main.js"), "// demo 1.1.0\n");
  EXPECT_EQ(installed_version("demo"), "1.1.0");
  EXPECT_TRUE(fs::exists(user_ / "demo" / ".hub"));
  EXPECT_EQ(user_entries(), std::vector<std::string>{"demo"});
}

// Each case publishes version 1.0.0 of "demo" with one fault; none may leave a trace.
TEST_F(HubInstallTest, RefusesFilesThatDoNotMatchTheIndex) {
  const Files files = plugin_files("demo", "1.0.0", {"chat", "overlay"});
  const std::string main_url = file_url("demo", "1.0.0", "main.js");
  struct Case {
    const char* what;
    std::function<void(Json& entry)> change;  // on the truthful entry
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a file one byte short",
       [&](Json& entry) { entry["files"][0]["size"] = files.at("main.js").size() + 1; },
       "Plugin demo: main.js doesn't match the Plugin Hub's list"},
      {"a file one byte long",
       [&](Json& entry) { entry["files"][0]["size"] = files.at("main.js").size() - 1; },
       "Plugin demo: " + main_url + " is too large"},
      {"an upper-case digest",
       [&](Json& entry) {
         std::string digest = entry["files"][0]["sha256"];
         for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         entry["files"][0]["sha256"] = digest;
       },
       "Plugin demo: main.js doesn't match the Plugin Hub's list"},
      {"permissions in another order",
       [&](Json& entry) { entry["permissions"] = {"overlay", "chat"}; },
       "Plugin demo: its manifest.json doesn't match the Plugin Hub's list"},
      {"another version in the manifest",
       [&](Json& entry) {
         entry["version"] = "1.0.1";
         serve_files("demo", "1.0.1", files);
       },
       "Plugin demo: its manifest.json doesn't match the Plugin Hub's list"},
      {"a missing file", [&](Json& entry) { entry["files"][0]["path"] = "gone.js"; },
       "Plugin demo: " + file_url("demo", "1.0.0", "gone.js") + " answered 404 Not Found"},
  };
  serve_files("demo", "1.0.0", files);
  for (const Case& c : cases) {
    Json entry = hub_entry("demo", "1.0.0", files, {"chat", "overlay"});
    ASSERT_EQ(entry["files"][0]["path"], "main.js");
    c.change(entry);
    publish({entry});
    EXPECT_EQ(install_error("demo"), c.expected) << c.what;
    EXPECT_TRUE(user_entries().empty()) << c.what;
    EXPECT_TRUE(enabled().empty()) << c.what;
  }
}

TEST_F(HubInstallTest, FileNamesWithAColonStayInsideThePluginsFolder) {
  // A colon reads as a scheme only at the start of an address: each file is still fetched from
  // the plugin's folder on the hub and written inside the plugin's folder.
  Files files = plugin_files("demo", "1.0.0");
  files["js/a:b.js"] = "// ab\n";
  files["http:x.js"] = "// x\n";
  serve_files("demo", "1.0.0", files);
  publish({hub_entry("demo", "1.0.0", files)});
  ASSERT_TRUE(install("demo"));
  EXPECT_EQ(read(user_ / "demo" / "js" / "a:b.js"), "// ab\n");
  EXPECT_EQ(read(user_ / "demo" / "http:x.js"), "// x\n");
  EXPECT_EQ(server_.request_count("/hub/demo/1.0.0/js/a:b.js"), 1u);
  EXPECT_EQ(server_.request_count("/hub/demo/1.0.0/http:x.js"), 1u);
  EXPECT_EQ(user_entries(), std::vector<std::string>{"demo"});
}

TEST_F(HubInstallTest, ChecksTheDownloadedManifest) {
  const std::vector<std::pair<Files, std::string>> cases = {
      {{{"manifest.json", "{\"id\":\"demo\"}"}},
       "Plugin demo: bad manifest.json: missing field `name` at line 1 column 13"},
      {{{"manifest.json", manifest_text("demo", "1.0.0")}, {"app.js", ""}},
       "Plugin demo: its script main.js is missing"},
      {{{"manifest.json", manifest_text("other", "1.0.0")}, {"main.js", ""}},
       "Plugin demo: its manifest.json doesn't match the Plugin Hub's list"},
  };
  for (const auto& [files, expected] : cases) {
    serve_files("demo", "1.0.0", files);
    publish({hub_entry("demo", "1.0.0", files)});
    EXPECT_EQ(install_error("demo"), expected);
    EXPECT_TRUE(user_entries().empty()) << expected;
  }
}

TEST_F(HubInstallTest, AFailureMidwayLeavesTheOldVersionIntact) {
  publish({offer("demo", "1.0.0")});
  ASSERT_TRUE(install("demo"));

  Files files = plugin_files("demo", "2.0.0");
  files["lib/util.js"] = "export {};\n";
  serve_files("demo", "2.0.0", files);
  server_.answer_status("/hub/demo/2.0.0/main.js", 500);
  publish({hub_entry("demo", "2.0.0", files)});
  set_enabled({});

  EXPECT_EQ(install_error("demo"),
            "Plugin demo: " + file_url("demo", "2.0.0", "main.js") + " answered 500 Internal Server Error");
  EXPECT_EQ(user_entries(), std::vector<std::string>{"demo"});
  EXPECT_EQ(installed_version("demo"), "1.0.0");
  EXPECT_EQ(read(user_ / "demo" / "main.js"), "// demo 1.0.0\n");
  EXPECT_TRUE(enabled().empty());

  // Leftovers of an earlier run are cleared by the next install.
  fs::create_directories(user_ / ".partial-demo" / "stale");
  fs::create_directories(user_ / ".old-demo");
  serve_files("demo", "2.0.0", files);
  ASSERT_TRUE(install("demo"));
  EXPECT_EQ(installed_version("demo"), "2.0.0");
  EXPECT_EQ(read(user_ / "demo" / "lib" / "util.js"), "export {};\n");
  EXPECT_EQ(user_entries(), std::vector<std::string>{"demo"});
}

// A kill between moving the installed plugin aside and giving the new one its name leaves no
// plugin folder; the next start puts the old one back, and only what an install moved aside. What
// else a kill left (a staging folder, with a part of a plugin or the old one an exchange put there,
// a folder moved aside beside the plugin in place) goes, the plugin in place stays, and nothing of
// an id whose staging folder an install of another launcher holds is touched.
TEST_F(HubInstallTest, AStartPutsBackAPluginThatAKilledSwapLeftAsideAndClearsTheRest) {
  enum Kind { hub_install, unmarked, link, held };
  struct Left {
    const char* name;
    const char* version;
    Kind kind = hub_install;
  };
  const struct {
    const char* name;
    std::vector<Left> left;            // what the kill left in the user plugin folder
    std::vector<std::string> entries;  // the user plugin folder after the start
    const char* version;               // of the plugin folder "demo" then
  } cases[] = {
      {"the old plugin aside and the new one staged", {{".old-demo", "1.0.0"}, {".partial-demo", "1.1.0"}}, {"demo"}, "1.0.0"},
      // The new one has the name: what lies aside is only left to remove.
      {"the old plugin aside beside the new one", {{".old-demo", "1.0.0"}, {"demo", "1.1.0"}}, {"demo"}, "1.1.0"},
      // An exchange put the old one under the staging folder's name.
      {"the old plugin staged beside the new one", {{".partial-demo", "1.0.0"}, {"demo", "1.1.0"}}, {"demo"}, "1.1.0"},
      {"a part of a first install", {{".partial-demo", "1.0.0", unmarked}}, {}, "<none>"},
      {"a folder aside without the hub's marker", {{".old-demo", "1.0.0", unmarked}}, {".old-demo"}, "<none>"},
      {"a link aside", {{".old-demo", "1.0.0", link}}, {".old-demo"}, "<none>"},
      {"a link staged", {{".partial-demo", "1.0.0", link}, {"demo", "1.1.0"}}, {".partial-demo", "demo"}, "1.1.0"},
      // Another launcher's install is between its two renames: its folders are its own.
      {"an install of another launcher under way",
       {{".old-demo", "1.0.0"}, {".partial-demo", "1.1.0", held}},
       {".old-demo", ".partial-demo"},
       "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(user_);
    fs::remove_all(dir_.path() / "elsewhere");
    fs::create_directories(user_);
    std::vector<FileDescriptor> holds;
    for (const Left& left : c.left) {
      const fs::path folder = left.kind == link ? dir_.path() / "elsewhere" / left.name : user_ / left.name;
      Files files = plugin_files("demo", left.version);
      if (left.kind != unmarked) files[".hub"] = index_url();
      write_folder(folder, files);
      if (left.kind == link) fs::create_directory_symlink(folder, user_ / left.name);
      if (left.kind == held) {
        auto hold = lock_folder(folder);
        ASSERT_TRUE(hold && *hold);
        holds.push_back(std::move(**hold));
      }
    }
    create_plugin_roots(shipped_, user_);
    EXPECT_EQ(user_entries(), c.entries);
    EXPECT_EQ(installed_version("demo"), c.version);
    // What a link leads to is never touched.
    for (const Left& left : c.left) {
      if (left.kind != link) continue;
      EXPECT_EQ(read(dir_.path() / "elsewhere" / left.name / "main.js"), "// demo " + std::string(left.version) + "\n");
    }
  }

  // The next install puts it back as well, before it looks at what is installed: with the hub off,
  // the plugin put back is only enabled.
  fs::remove_all(user_);
  write_folder(user_ / ".old-demo", [&] {
    Files files = plugin_files("demo", "1.0.0");
    files[".hub"] = index_url();
    return files;
  }());
  set_hub_url("");
  set_enabled({});
  ASSERT_TRUE(install("demo"));
  EXPECT_EQ(user_entries(), std::vector<std::string>{"demo"});
  EXPECT_EQ(installed_version("demo"), "1.0.0");
  EXPECT_EQ(enabled(), std::vector<std::string>{"demo"});
}

TEST_F(HubInstallTest, TheUsersOwnFolderIsNeverReplaced) {
  publish({offer("demo", "2.0.0"), offer("mine", "1.0.0")});

  // A plugin of the user's own at another version is refused; at the hub's version it is enabled.
  write_folder(user_ / "demo", plugin_files("demo", "1.0.0"));
  EXPECT_EQ(install_error("demo"), "demo is your own copy in the plugins folder; remove it there first");
  EXPECT_EQ(installed_version("demo"), "1.0.0");
  EXPECT_TRUE(enabled().empty());
  publish({offer("demo", "1.0.0")});
  ASSERT_TRUE(install("demo"));
  EXPECT_EQ(enabled(), std::vector<std::string>{"demo"});
  EXPECT_FALSE(fs::exists(user_ / "demo" / ".hub"));

  // A folder named after the id that the scan does not list (no readable manifest) is the user's
  // too: it is never moved aside or deleted.
  publish({offer("mine", "1.0.0")});
  write_folder(user_ / "mine", {{"manifest.json", "not json"}, {"notes.txt", "keep me"}});
  EXPECT_EQ(install_error("mine"), "mine is your own copy in the plugins folder; remove it there first");
  EXPECT_EQ(read(user_ / "mine" / "notes.txt"), "keep me");
  EXPECT_FALSE(fs::exists(user_ / ".partial-mine"));
}

TEST_F(HubInstallTest, AShippedPluginGetsAHubCopyBesideIt) {
  write_folder(shipped_ / "demo", plugin_files("demo", "1.0.0"));
  publish({offer("demo", "1.2.0")});
  ASSERT_TRUE(install("demo"));
  EXPECT_EQ(installed_version("demo"), "1.2.0");
  EXPECT_EQ(read(shipped_ / "demo" / "main.js"), "// demo 1.0.0\n");
  const auto plugins = scan_installed_plugins(PluginRoots{shipped_, user_}, enabled());
  ASSERT_EQ(plugins.size(), 1u);
  EXPECT_EQ(plugins[0].source, "hub");
  EXPECT_TRUE(plugins[0].enabled);
}

TEST_F(HubInstallTest, WithoutAHubEntryOnlyAnInstalledPluginIsEnabled) {
  write_folder(shipped_ / "demo", plugin_files("demo", "1.0.0"));
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string expected_for_missing;
  };
  const std::vector<Case> cases = {
      {"hub off", [&] { set_hub_url("  "); }, "the Plugin Hub has no plugin called nothere"},
      {"hub unreachable",
       [&] {
         set_hub_url(server_.url("/gone/index.json"));
       },
       "the Plugin Hub is unreachable (" + server_.url("/gone/index.json") + " answered 404 Not Found)"},
      {"index not trusted",
       [&] {
         set_hub_url(index_url());
         publish({offer("nothere", "1.0.0")});
         server_.serve("/hub/index.json.sig", base64_encode(key_->sign("another document")));
       },
       "the Plugin Hub list is not trusted: the signature doesn't match"},
      {"id not in the index",
       [&] {
         publish({});
       },
       "the Plugin Hub has no plugin called nothere"},
  };
  for (const Case& c : cases) {
    c.arrange();
    set_enabled({"demo", "x"});
    EXPECT_TRUE(install("demo")) << c.what;
    EXPECT_EQ(enabled(), (std::vector<std::string>{"x", "demo"})) << c.what;
    EXPECT_EQ(install_error("nothere"), c.expected_for_missing) << c.what;
  }
  EXPECT_TRUE(user_entries().empty());
}

TEST_F(HubInstallTest, AnEntryFailingTheCheckIsNotOffered) {
  Json entry = offer("demo", "1.0.0");
  entry["files"].push_back(Json{{"path", "../escape.js"}, {"size", 1}, {"sha256", std::string(64, 'a')}});
  // The fetch drops a failing entry, so the id is simply not on the hub.
  publish({entry});
  EXPECT_EQ(install_error("demo"), "the Plugin Hub has no plugin called demo");
  EXPECT_EQ(server_.request_count("/hub/demo/1.0.0/main.js"), 0u);
}

TEST_F(HubInstallTest, OnlyOneInstallRunsAtATime) {
  publish({offer("demo", "1.0.0"), offer("other", "1.0.0")});
  const std::string held = "/hub/demo/1.0.0/main.js";
  server_.stall(held, "// demo 1.0.0\n");
  auto first = std::async(std::launch::async, [&] { return install("demo"); });
  // Waits for the first install to reach its download; bounded so a fault cannot hang the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server_.request_count(held) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(server_.request_count(held), 1u);

  EXPECT_EQ(install_error("other"), "the Plugin Hub is busy with another install");
  EXPECT_EQ(install_error("demo"), "the Plugin Hub is busy with another install");
  server_.release(held);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(install("other"));
  EXPECT_EQ(enabled(), (std::vector<std::string>{"demo", "other"}));
}

TEST_F(HubInstallTest, NeedsThePluginFolders) {
  AppState bare;
  auto result = hub_install_plugin(bare, context_, "demo");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "plugins are not ready");
  // The flag was cleared: the next install runs.
  publish({offer("demo", "1.0.0")});
  EXPECT_TRUE(install("demo"));
}

}  // namespace
}  // namespace vessmark::hub_test
