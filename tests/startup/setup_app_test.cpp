/*
 * Tests of setup_app, the start-up step that loads or rewrites the launcher's settings, picks the
 * live and beta client builds, starts both servers, fills AppState, clears what killed installs
 * left and takes in deep links. Every test uses a fixture that lays out a fresh home folder named
 * for the test, points the roaming, local data and resource folders into it, and gives a fake
 * shell a window labelled main. ship() lays a client build where a test needs one. setup() then
 * builds a new FixedEnvironment and SetupServices and runs setup_app, and may be called again on
 * the same state.
 */
#include "app/startup/setup_app.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "bridge/bridge_state.hpp"
#include "commands/dispatcher.hpp"
#include "core/file_io.hpp"
#include "fixtures/thread_names.hpp"
#include "shell/fake_shell.hpp"
#include "updater/client_channel.hpp"

namespace vessmark {
namespace {

class SetupAppTest : public testing::Test {
 protected:
  void SetUp() override {
    // Named for the current test, so no two tests share folders; remove_all clears what an earlier
    // run of the same test left.
    home_ = std::filesystem::path(testing::TempDir()) /
            ("setup-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_ / "exe");
    // Resources point at home_/exe, so ship(home_/exe/dist) puts a build where setup looks for the
    // bundled one.
    platform_.known_folders = std::make_shared<FixedKnownFolders>(std::map<KnownFolder, std::filesystem::path>{
        {KnownFolder::roaming_app_data, home_ / "config" / "net.vessmark.launcher"},
        {KnownFolder::local_app_data, home_ / "data" / "net.vessmark.launcher"},
        {KnownFolder::resources, home_ / "exe"}});
    WindowConfig main;
    main.label = "main";
    ASSERT_TRUE(shell_.create_window(main));
  }
  void ship(const std::filesystem::path& dist) {
    std::filesystem::create_directories(dist);
    std::ofstream(dist / "index.html") << "<html></html>";
  }
  // The environment is kept in a member so that the reference SetupServices holds outlives the
  // call; a later call replaces it.
  Status setup(std::map<std::string, std::string> variables = {}, std::vector<std::string> args = {"launcher"}) {
    environment_ = std::make_unique<FixedEnvironment>(std::move(variables));
    SetupServices services{shell_, state_, context_, platform_, *environment_, std::move(args)};
    return setup_app(services);
  }
  std::filesystem::path roaming() const { return home_ / "config" / "net.vessmark.launcher"; }

  std::filesystem::path home_;
  Platform platform_;
  AppContext context_ = build_app_context(command_names());
  std::unique_ptr<FixedEnvironment> environment_;
  FakeShell shell_;
  AppState state_;
};

TEST_F(SetupAppTest, FirstStartWritesEveryKeyAndFillsTheState) {
  ship(home_ / "exe" / "dist");
  ASSERT_TRUE(setup());
  // A first start writes every key of the default settings, byte for byte as
  // write_launcher_config_json gives them.
  EXPECT_EQ(*read_file(roaming() / "launcher.json", record_file_cap), write_launcher_config_json(default_launcher_config()));
  auto paths = state_.paths.get();
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->profiles_file, roaming() / "profiles.json");
  auto live = state_.live_channel.get();
  auto beta = state_.beta_channel.get();
  ASSERT_TRUE(live && beta);
  EXPECT_EQ(read_client_info(*live).source, "bundled");
  EXPECT_EQ(live->root, home_ / "data" / "net.vessmark.launcher" / "client");
  EXPECT_EQ(beta->root, home_ / "data" / "net.vessmark.launcher" / "client-beta");
  EXPECT_TRUE(std::filesystem::is_directory(beta->root));
  EXPECT_TRUE(live->pubkey.has_value());
  // Both servers run (on their own ports, or on ports the system chose when those were taken).
  ASSERT_TRUE(state_.live_port.get() && state_.beta_port.get());
  // Each server has its own port, so the two must differ even when the system chose them.
  EXPECT_NE(*state_.live_port.get(), *state_.beta_port.get());
  EXPECT_TRUE(state_.require_bridge());
  // The bridge's Plugin Hub routes are connected to the hub.
  const auto& hooks = (*state_.require_bridge())->hooks;
  EXPECT_TRUE(hooks.build_hub_list.get() && hooks.hub_install.get() && hooks.hub_remove.get());
  EXPECT_TRUE(state_.require_plugin_roots());
  EXPECT_TRUE(std::filesystem::is_directory(roaming() / "plugins"));
}

TEST_F(SetupAppTest, BadOrPartialSettingsAreRewrittenWhole) {
  ship(home_ / "exe" / "dist");
  std::filesystem::create_directories(roaming());
  // A file holding one valid key keeps that key, takes defaults for the rest and is rewritten
  // whole; the invalid JSON that follows falls back to defaults entirely.
  std::ofstream(roaming() / "launcher.json") << R"({"afterLaunch":"minimize"})";
  ASSERT_TRUE(setup());
  LauncherConfig expected = default_launcher_config();
  expected.after_launch = "minimize";
  EXPECT_EQ(state_.config.get(), expected);
  EXPECT_EQ(*read_file(roaming() / "launcher.json", record_file_cap), write_launcher_config_json(expected));

  std::ofstream(roaming() / "launcher.json") << "{not json";
  ASSERT_TRUE(setup());
  EXPECT_EQ(*read_file(roaming() / "launcher.json", record_file_cap), write_launcher_config_json(default_launcher_config()));
}

// Records that cannot be read as records (far over their cap, a FIFO, a device) are read as absent,
// as any unreadable record is: start-up goes on with default settings and no installed revision,
// where reading them whole once ended the process.
TEST_F(SetupAppTest, OversizedOrOddRecordsReadAsAbsent) {
  ship(home_ / "exe" / "dist");
  const auto data = home_ / "data" / "net.vessmark.launcher";
  std::filesystem::create_directories(roaming());
  std::filesystem::create_directories(data / "client");
  std::filesystem::create_directories(data / "client-beta");
  // 16 << 30 is 16 GiB, set with resize_file, which is far over record_file_cap.
  const std::uintmax_t huge = std::uintmax_t{16} << 30;  // sparse: costs no disk
  std::ofstream(roaming() / "launcher.json");
  std::filesystem::resize_file(roaming() / "launcher.json", huge);
  std::ofstream(data / "client" / "installed.json");
  std::filesystem::resize_file(data / "client" / "installed.json", huge);
  // A FIFO with no writer would block a plain whole-file read, so it can only pass if setup treats
  // it as absent.
  ASSERT_EQ(::mkfifo((data / "client-beta" / "installed.json").c_str(), 0600), 0);

  ASSERT_TRUE(setup());
  EXPECT_EQ(state_.config.get(), default_launcher_config());
  EXPECT_EQ(*read_file(roaming() / "launcher.json", record_file_cap), write_launcher_config_json(default_launcher_config()));
  // Both channels fall back to the bundled build with no revision, whichever way their
  // installed.json could not be read.
  for (auto channel : {state_.live_channel.get(), state_.beta_channel.get()}) {
    ASSERT_TRUE(channel);
    const ClientInfo info = read_client_info(*channel);
    EXPECT_EQ(info.source, "bundled") << channel->channel;
    EXPECT_EQ(info.revision, std::nullopt) << channel->channel;
  }
}

// What killed installs left goes at start: staging folders and the removal folder of both channels,
// and the hub's staging folder; the installed revision and the plugin in place stay.
TEST_F(SetupAppTest, AStartClearsWhatKilledInstallsLeft) {
  ship(home_ / "exe" / "dist");
  const auto data = home_ / "data" / "net.vessmark.launcher";
  const auto write = [](const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
  };
  write(data / "client" / "r1" / "index.html", "installed");
  // r1.partial and r2.partial stand for leftover staging folders; only r1, the installed revision,
  // may survive.
  write(data / "client" / "r1.partial" / "index.html", "the old revision a repair exchanged out");
  write(data / "client" / "r2.partial" / "index.html", "a part of an update");
  // The beta channel's .removing folder is a removal that was cut short, so client-beta must end
  // up empty.
  write(data / "client-beta" / ".removing" / "r0" / "index.html", "a removal cut short");
  write(roaming() / "plugins" / "demo" / "manifest.json", "the plugin in place");
  write(roaming() / "plugins" / ".partial-demo" / "manifest.json", "the old plugin an exchange left");
  const auto names = [](const std::filesystem::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) found.push_back(entry.path().filename());
    return found;
  };
  ASSERT_TRUE(setup());
  // Clearing runs behind each channel's removal, so the test waits on both before listing the
  // folders.
  state_.live_channel.get()->removal.wait();
  state_.beta_channel.get()->removal.wait();
  EXPECT_EQ(names(data / "client"), std::vector<std::string>{"r1"});
  EXPECT_EQ(names(data / "client-beta"), std::vector<std::string>{});
  EXPECT_EQ(names(roaming() / "plugins"), std::vector<std::string>{"demo"});
  EXPECT_EQ(*read_file(data / "client" / "r1" / "index.html", record_file_cap), "installed");
}

TEST_F(SetupAppTest, ChoosesClientBuilds) {
  const auto folders = platform_.known_folders;
  // Both exe/resources/dist and exe/dist exist, and the expected bundled build is
  // exe/resources/dist, so that folder wins.
  ship(home_ / "exe" / "resources" / "dist");
  ship(home_ / "exe" / "dist");
  // The folder exists but has no index.html, and KVO_CLIENT_DIST still takes it as the local
  // build.
  std::filesystem::create_directories(home_ / "local-build");  // no index.html: only existence counts
  std::filesystem::create_directories(home_ / "beta-build");

  struct Case {
    std::map<std::string, std::string> variables;
    ClientBuild live, beta;
  };
  const ClientBuild shipped{home_ / "exe" / "resources" / "dist", "bundled"};
  const ClientBuild local{home_ / "local-build", "local"};
  // KVO_CLIENT_DIST names the build for both channels only when its folder exists, and a missing
  // or empty value falls back to the bundled one. KVO_BETA_CLIENT_DIST changes the beta build
  // alone.
  const Case cases[] = {
      {{}, shipped, shipped},
      {{{"KVO_CLIENT_DIST", (home_ / "local-build").string()}}, local, local},
      {{{"KVO_CLIENT_DIST", (home_ / "missing").string()}}, shipped, shipped},
      {{{"KVO_CLIENT_DIST", ""}}, shipped, shipped},
      {{{"KVO_BETA_CLIENT_DIST", (home_ / "beta-build").string()}}, shipped, {home_ / "beta-build", "local"}},
  };
  for (const auto& c : cases) {
    FixedEnvironment environment(c.variables);
    auto builds = find_client_builds(environment, *folders);
    ASSERT_TRUE(builds);
    EXPECT_EQ(builds->first, c.live);
    EXPECT_EQ(builds->second, c.beta);
  }
}

TEST_F(SetupAppTest, NoClientBuildFails) {
  // Nothing is shipped and the override names a missing folder, so no build is found and setup
  // fails with this message.
  auto result = setup({{"KVO_CLIENT_DIST", (home_ / "missing").string()}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "no client build found \xE2\x80\x94 run npm run copy-client in kvo-desk-client, or set KVO_CLIENT_DIST");
}

TEST_F(SetupAppTest, HandlesTheLinkItWasStartedWith) {
  ship(home_ / "exe" / "dist");
  ASSERT_TRUE(setup({}, {"launcher", "kvo://play?world=7"}));
  EXPECT_EQ(state_.pending_deep_link.get(), (DeepLink{"play", 7}));
  ASSERT_EQ(shell_.events().size(), 1u);
  EXPECT_EQ(shell_.events()[0].payload, R"({"action":"play","world":7})");
}

TEST_F(SetupAppTest, TheServersThreadsAreNamed) {
  ship(home_ / "exe" / "dist");
  const auto before = test::threads_now();
  ASSERT_TRUE(setup());
  std::vector<std::string> expected;
  // Each of the four names is expected four times, listed in sorted order, because
  // std::ranges::includes needs sorted ranges.
  for (const char* name : {"beta-http-io", "beta-worker", "live-http-io", "live-worker"}) expected.insert(expected.end(), 4, name);
  const auto started = test::threads_started_since(before, expected);
  EXPECT_TRUE(std::ranges::includes(started, expected)) << ::testing::PrintToString(started);
  // No thread that setup started may keep the process's name.
  EXPECT_EQ(std::ranges::count(started, test::process_thread_name()), 0) << ::testing::PrintToString(started);
}

// A registration that fails leaves the launcher running, but links of its scheme then do not reach
// it: the error output says so, as it does for the other start-up steps that go on without theirs.
TEST_F(SetupAppTest, AFailedLinkRegistrationIsSaid) {
  ship(home_ / "exe" / "dist");
  // Records every scheme it is asked to register, and fails with the given refusal when one is
  // set.
  class Registrar final : public SchemeRegistrar {
   public:
    explicit Registrar(std::optional<std::string> refusal) : refusal_(std::move(refusal)) {}
    Status register_scheme(std::string_view scheme) override {
      schemes.emplace_back(scheme);
      if (refusal_) return fail(*refusal_);
      return {};
    }
    std::vector<std::string> schemes;

   private:
    std::optional<std::string> refusal_;
  };
  struct Case {
    std::optional<std::string> refusal;
    std::string said;
  };
  // With no refusal nothing is said; with a refusal, one vessmark line names the scheme and
  // repeats the error, and setup still succeeds.
  const Case cases[] = {
      {std::nullopt, ""},
      {"/home/ann/.local/share/applications: Permission denied (os error 13)",
       "vessmark: kvo links will not open the launcher: it could not register as their handler: "
       "/home/ann/.local/share/applications: Permission denied (os error 13)\n"},
  };
  for (const Case& c : cases) {
    auto registrar = std::make_shared<Registrar>(c.refusal);
    platform_.scheme_registrar = registrar;
    testing::internal::CaptureStderr();
    const Status set_up = setup();
    // The launcher's own lines (a later case finds the game ports taken by the servers of an earlier
    // one, and says so in lines of another form).
    std::string said;
    // Only lines starting with "vessmark: " are kept, because later cases find the ports taken by
    // earlier servers and report that in another form.
    std::istringstream lines(testing::internal::GetCapturedStderr());
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("vessmark: ")) said += line + "\n";
    }
    EXPECT_TRUE(set_up);
    // Each setup registers exactly one scheme, kvo, whether or not the registration fails.
    EXPECT_EQ(registrar->schemes, std::vector<std::string>{"kvo"});
    EXPECT_EQ(said, c.said);
  }
}

TEST_F(SetupAppTest, LaterLinksArriveThroughTheNewLinkEvent) {
  ship(home_ / "exe" / "dist");
  ASSERT_TRUE(setup({}));
  EXPECT_EQ(state_.pending_deep_link.get(), std::nullopt);
  ASSERT_TRUE(shell_.emit("deep-link://new-url", R"(["kvo://open/5"])"));
  EXPECT_EQ(state_.pending_deep_link.get(), (DeepLink{"open", 5}));
}

}  // namespace
}  // namespace vessmark
