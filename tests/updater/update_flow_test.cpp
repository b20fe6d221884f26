// The update as a user meets it: install, update, repair, rollback and every way a manifest can
// fail, against a loopback update service that signs with a key made for this run.
#include "updater/update_flow.hpp"

#include <gtest/gtest.h>

#include "update_fixture.hpp"
#include "updater/installed_record.hpp"
#include "updater/rollback.hpp"
#include "updater/update_entry.hpp"

namespace vessmark {
namespace {

using test::ClientFiles;
using test::progress;
using test::progress_events;
using test::read_text;
using test::write_text;

class UpdateFlowTest : public ::testing::Test {
 protected:
  UpdateFlowTest() : folder_(test::test_folder("flow")), root_(folder_ / "client"), dist_(folder_ / "dist") {
    write_text(dist_ / "index.html", "<p>shipped build</p>");
  }

  // A null `pubkey` makes a keyless channel, which checks no signature.
  std::shared_ptr<ClientChannel> channel(std::optional<std::string> pubkey = test::test_pubkey(),
                                         std::string source = "bundled") {
    return create_client_channel(&shell_, "live", root_, dist_, std::move(source), std::move(pubkey));
  }
  // An empty address means the service's own manifest URL.
  Result<ClientProgress> update(ClientChannel& channel, bool repair = false, std::string address = {},
                                HttpClientOptions options = update_http_options()) {
    return run_client_update(channel, address.empty() ? service_.manifest_url() : address, repair, options);
  }
  // Reads the recorded events, then clears them, so each section below compares only the events it
  // caused.
  std::vector<ClientProgress> take_events() {
    auto events = progress_events(shell_);
    shell_.clear_events();
    return events;
  }

  std::filesystem::path folder_, root_, dist_;
  FakeShell shell_;
  test::UpdateService service_;
};

// Sizes: index.html is 23 bytes, app.js 17 and the logo 300, so `total_a` is 340.
const ClientFiles revision_a = {
    {"index.html", "<html>vessmark A</html>"},
    {"app.js", "console.log('A');"},
    {"assets/logo.png", std::string(300, '\x89')},
};
// B changes app.js and adds a file; the rest is byte for byte A's.
const ClientFiles revision_b = {
    {"index.html", "<html>vessmark A</html>"},
    {"app.js", "console.log('B, a little longer');"},
    {"assets/logo.png", std::string(300, '\x89')},
    {"assets/new.css", "body{}"},
};

// The sections share one channel and run in order, each starting from the state the one before
// left.
TEST_F(UpdateFlowTest, InstallUpdateRepairAndRollBack) {
  auto live = channel();
  const std::uint64_t total_a = test::total_size(revision_a);
  const std::uint64_t total_b = test::total_size(revision_b);
  const std::uint64_t index_size = revision_a[0].second.size();

  {
    SCOPED_TRACE("fresh install of A downloads every file");
    service_.publish("A", revision_a);
    auto answer = update(*live);
    ASSERT_TRUE(answer) << answer.error();
    const auto ready = progress("ready", "live", "A", total_a, total_a, {}, "client updated to A");
    EXPECT_EQ(*answer, ready);
    // The wire form spells out every field, with null for each absent optional one.
    EXPECT_EQ(shell_.events().front().payload,
              R"({"phase":"checking","channel":"live","revision":null,"done":0,"total":0,"file":null,"message":null})");
    // `done` counts the bytes of every file before the one named, in manifest order: 0, then 23,
    // then 23 + 17 = 40.
    const std::vector<ClientProgress> expected = {
        progress("checking", "live"),
        progress("downloading", "live", "A", 0, total_a, "index.html"),
        progress("downloading", "live", "A", index_size, total_a, "app.js"),
        progress("downloading", "live", "A", index_size + revision_a[1].second.size(), total_a, "assets/logo.png"),
        progress("installing", "live", "A", total_a, total_a),
        ready,
    };
    EXPECT_EQ(take_events(), expected);
    for (const auto& [path, content] : revision_a) {
      EXPECT_EQ(service_.requests(path), 1u) << path;
      EXPECT_EQ(read_text(root_ / "A" / path), content) << path;
    }
    // A first install has no previous revision to return to.
    EXPECT_EQ(read_text(root_ / "installed.json"), "{\n  \"revision\": \"A\",\n  \"previous\": null,\n  \"failures\": 0\n}");
    // The revision folder keeps a copy of the manifest that records the address it came from.
    auto copy = read_client_manifest(read_text(root_ / "A" / ".manifest.json"));
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_EQ(copy->revision, "A");
    EXPECT_EQ(copy->source, service_.manifest_url());
    EXPECT_EQ(copy->artifacts.size(), revision_a.size());
    EXPECT_EQ(live->current->get(), root_ / "A");
    EXPECT_EQ(read_client_info(*live).source, "cache");
    // No staging folder is left behind once the install is done.
    EXPECT_FALSE(std::filesystem::exists(root_ / "A.partial"));
  }
  {
    // The request count for app.js is still 1, so nothing was downloaded.
    SCOPED_TRACE("the same revision again is current, with no file requested");
    auto answer = update(*live);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, progress("current", "live", "A"));
    EXPECT_EQ(take_events(), (std::vector{progress("checking", "live"), progress("current", "live", "A")}));
    EXPECT_EQ(service_.requests("app.js"), 1u);
  }
  {
    SCOPED_TRACE("update to B requests only the changed files");
    service_.publish("B", revision_b);
    auto answer = update(*live);
    ASSERT_TRUE(answer) << answer.error();
    // B's app.js is 34 bytes and new.css is 6, so `total_b` is 363 and `before_new` is 357. Files
    // already held count toward `done` in manifest order: app.js starts at 23 because index.html
    // counts as done, and new.css starts at 23 + 34 + 300.
    const std::uint64_t before_new = total_b - revision_b[3].second.size();
    const std::vector<ClientProgress> expected = {
        progress("checking", "live"),
        progress("downloading", "live", "B", index_size, total_b, "app.js"),
        progress("downloading", "live", "B", before_new, total_b, "assets/new.css"),
        progress("installing", "live", "B", total_b, total_b),
        progress("ready", "live", "B", total_b, total_b, {}, "client updated to B"),
    };
    EXPECT_EQ(take_events(), expected);
    // Files whose content is unchanged from A are not requested again.
    EXPECT_EQ(service_.requests("index.html"), 1u);
    EXPECT_EQ(service_.requests("assets/logo.png"), 1u);
    EXPECT_EQ(service_.requests("app.js"), 2u);
    EXPECT_EQ(service_.requests("assets/new.css"), 1u);
    for (const auto& [path, content] : revision_b) EXPECT_EQ(read_text(root_ / "B" / path), content) << path;
    // The record now points back to A as the rollback target.
    EXPECT_EQ(read_installed_record(root_), (Installed{"B", "A", 0}));
    EXPECT_TRUE(std::filesystem::exists(root_ / "A" / ".manifest.json")) << "the rollback target stays";
    EXPECT_EQ(live->current->get(), root_ / "B");
  }
  {
    SCOPED_TRACE("repair fetches the damaged file alone");
    write_text(root_ / "B" / "app.js", "console.log('tampered');");
    auto answer = update(*live, /*repair=*/true);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, progress("ready", "live", "B", total_b, total_b, {}, "client repaired"));
    const auto events = take_events();
    // The four events are checking, the one download, installing and ready.
    ASSERT_EQ(events.size(), 4u);
    // The damaged file is measured like the others: it starts after index.html's 23 bytes.
    EXPECT_EQ(events[1], progress("downloading", "live", "B", index_size, total_b, "app.js"));
    EXPECT_EQ(service_.requests("app.js"), 3u);
    EXPECT_EQ(service_.requests("index.html"), 1u);
    EXPECT_EQ(service_.requests("assets/new.css"), 1u);
    EXPECT_EQ(read_text(root_ / "B" / "app.js"), revision_b[1].second);
    EXPECT_EQ(read_installed_record(root_), (Installed{"B", "A", 0})) << "a repair keeps the rollback target";
  }
  {
    SCOPED_TRACE("rollback serves A again");
    // A rollback emits only its own event, with no "checking" before it, and swaps the installed
    // and previous revisions in the record.
    auto answer = roll_back_client(*live);
    ASSERT_TRUE(answer) << answer.error();
    const auto rolled = progress("rolled-back", "live", "A", 0, 0, {}, "went back to A from B");
    EXPECT_EQ(*answer, rolled);
    EXPECT_EQ(take_events(), std::vector{rolled});
    EXPECT_EQ(live->current->get(), root_ / "A");
    EXPECT_EQ(read_installed_record(root_), (Installed{"A", "B", 0}));
  }
}

TEST_F(UpdateFlowTest, AnUnreachableServiceIsOfflineNotAnError) {
  auto live = channel();
  // A stub manifest copy and a record are enough for the offline answer to name r7 as the
  // installed revision.
  write_text(root_ / "r7" / ".manifest.json", "{}");
  write_text(root_ / "installed.json", R"({"revision":"r7"})");

  service_.server.answer_status(test::UpdateService::manifest_path, 503);
  auto answer = update(*live);
  ASSERT_TRUE(answer) << answer.error();
  const auto offline = progress("offline", "live", "r7", 0, 0, {}, "update server answered 503 Service Unavailable");
  EXPECT_EQ(*answer, offline);
  EXPECT_EQ(take_events(), (std::vector{progress("checking", "live"), offline}));

  // The status decides, whatever follows it: an error page over the manifest's cap, or one that
  // never finishes, is the same "offline" answer at once.
  service_.server.serve_generated(test::UpdateService::manifest_path, manifest_size_cap + 1024 * 1024, 503);
  answer = update(*live);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, offline);
  service_.server.stall_body(test::UpdateService::manifest_path, "late", 503);
  answer = update(*live);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, offline);
  take_events();

  // Port 1 on loopback has no listener: the connection is refused.
  std::filesystem::remove(root_ / "installed.json");
  answer = update(*live, false, "http://127.0.0.1:1/launcher-manifest.json");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->phase, "offline");
  EXPECT_EQ(answer->revision, std::nullopt);
  EXPECT_TRUE(answer->message->starts_with("update server unreachable: ")) << *answer->message;

  // An address that can't be parsed is reported the same way as a refused connection.
  answer = update(*live, false, "not a url");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->message->starts_with("update server unreachable: ")) << *answer->message;
  EXPECT_FALSE(live->busy);
}

// Each refusal is an "error" event with the text, the same text as the failure, and no change.
TEST_F(UpdateFlowTest, UntrustedUnsignedAndBadManifestsAreRefused) {
  const vessmark::testing::MinisignKeyPair stranger;
  const std::string manifest = test::manifest_text("A", revision_a);
  const std::string sig_path = std::string(test::UpdateService::manifest_path) + ".sig";
  const std::string port = std::to_string(service_.server.port());
  // Listing "updates.example" as a loopback host lets that name reach the local server. The
  // unsigned-remote cases show it is still treated as a remote host when deciding whether a
  // signature may be missing.
  HttpClientOptions remote_seam = update_http_options();
  remote_seam.loopback_hosts = {"updates.example"};
  const std::string remote_url = "http://updates.example:" + port + test::UpdateService::manifest_path;

  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string address;
    std::string error;
  };
  // The cases run in order on one channel, and each `arrange` sets only what it changes.
  // "signature not base64" relies on the manifest the case before it served.
  const std::vector<Case> cases = {
      {"signed by another key",
       [&] {
         service_.server.serve(test::UpdateService::manifest_path, manifest);
         service_.server.serve(sig_path, base64_encode(stranger.sign(manifest)));
       },
       "", "the client manifest is not trusted: the signature doesn't match"},
      {"signature of another document",
       [&] {
         service_.server.serve(test::UpdateService::manifest_path, manifest);
         service_.server.serve(sig_path, base64_encode(test::test_keys().sign(manifest + " ")));
       },
       "", "the client manifest is not trusted: the signature doesn't match"},
      {"signature not base64",
       [&] { service_.server.serve(sig_path, "*not base64*"); }, "",
       "the client manifest is not trusted: bad base64: Invalid symbol 42, offset 0."},
      {"unsigned from a remote host",
       [&] { service_.publish_manifest(manifest, /*sign=*/false); }, remote_url,
       "the client manifest is not signed (no launcher-manifest.json.sig)"},
      {"unsigned from loopback, redirected to a remote host",
       [&] {
         service_.publish_manifest(manifest, /*sign=*/false);
         // The start address is loopback, but the redirect lands on a remote host, so the missing
         // signature is not excused.
         service_.server.serve("/hop", "", 302, {{"Location", remote_url}});
         service_.server.answer_status("/hop.sig", 404);
       },
       service_.server.url("/hop"), "the client manifest is not signed (no launcher-manifest.json.sig)"},
      {"not JSON", [&] { service_.publish_manifest("{"); }, "",
       "bad manifest: EOF while parsing an object at line 1 column 1"},
      {"no artifacts", [&] { service_.publish_manifest(R"({"revision":"r1"})"); }, "",
       "bad manifest: missing field `artifacts` at line 1 column 17"},
      {"bad revision", [&] { service_.publish_manifest(test::manifest_text("../up", revision_a)); }, "",
       "bad revision name \"../up\""},
      {"no files", [&] { service_.publish_manifest(R"({"revision":"r1","artifacts":[]})"); }, "",
       "the manifest lists no files"},
      {"escaping path", [&] { service_.publish_manifest(test::manifest_text("r1", {{"../evil.js", "x"}})); }, "",
       "bad path in manifest: \"../evil.js\""},
      {"bad digest",
       [&] {
         service_.publish_manifest(
             R"({"revision":"r1","artifacts":[{"path":"a.js","sha256":"abc","size":1}]})");
       },
       "", "bad sha256 for a.js"},
  };
  auto live = channel();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto answer = update(*live, false, c.address, remote_seam);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
    const auto events = take_events();
    // The two events are the initial "checking" and the "error".
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], progress("error", "live", {}, 0, 0, {}, c.error));
    EXPECT_FALSE(live->busy);
    EXPECT_FALSE(std::filesystem::exists(root_ / "installed.json"));
    // After every refusal the channel still serves its shipped build.
    EXPECT_EQ(live->current->get(), dist_);
  }
  // No case gets as far as downloading a file.
  EXPECT_EQ(service_.requests("index.html"), 0u);
}

// A revision named like one of the channel folder's own entries would replace the record with a
// folder, or have the installed revision removed as a failed staging: refused before any write.
TEST_F(UpdateFlowTest, RevisionsNamedLikeTheChannelsOwnEntriesAreRefused) {
  auto live = channel();
  service_.publish("A", revision_a);
  ASSERT_TRUE(update(*live));
  const std::string record = read_text(root_ / "installed.json");
  for (const std::string name : {"installed.json", "installed.json.tmp", "A.partial", "B.partial"}) {
    SCOPED_TRACE(name);
    // Each name publishes B's files, so downloading anything would show up in the count for
    // new.css checked at the end.
    service_.publish(name, revision_b);
    auto answer = update(*live);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "bad revision name \"" + name + "\" (the client folder uses that name itself)");
    EXPECT_EQ(read_text(root_ / "installed.json"), record);
    EXPECT_EQ(read_text(root_ / "A" / "app.js"), revision_a[1].second);
    // No folder of that name is created, so the refusal comes before any staging.
    EXPECT_FALSE(std::filesystem::is_directory(root_ / name));
    EXPECT_EQ(live->current->get(), root_ / "A");
  }
  EXPECT_EQ(service_.requests("assets/new.css"), 0u);
}

TEST_F(UpdateFlowTest, WhoMayServeAnUnsignedManifest) {
  const ClientFiles files = {{"index.html", "<html>unsigned</html>"}};
  const std::string port = std::to_string(service_.server.port());
  service_.publish("u1", files, /*sign=*/false);
  HttpClientOptions seam = update_http_options();
  seam.loopback_hosts = {"updates.example"};

  // Loopback under every spelling is a developer's own service.
  for (std::string host : {"127.0.0.1", "LocalHost"}) {
    SCOPED_TRACE(host);
    std::filesystem::remove_all(root_);
    auto live = channel();
    auto answer = update(*live, false, "http://" + host + ":" + port + test::UpdateService::manifest_path);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->phase, "ready");
  }
  // A signature file over the cap is a signature that fails, never a missing one that loopback
  // would excuse.
  const std::string sig_path = std::string(test::UpdateService::manifest_path) + ".sig";
  for (bool declared : {true, false}) {
    SCOPED_TRACE(declared ? "declared length" : "endless");
    if (declared) {
      // This answer declares a length one byte over the cap. The other pass sends 64 MiB with no
      // length declared.
      service_.server.serve(sig_path, std::string(signature_size_cap + 1, 'A'));
    } else {
      service_.server.serve_generated(sig_path, 64ull << 20);
    }
    std::filesystem::remove_all(root_);
    auto live = channel();
    auto refused = update(*live);
    ASSERT_FALSE(refused);
    // The message puts the signature cap at 65536 bytes.
    EXPECT_EQ(refused.error(), "the client manifest is not trusted: the signature is larger than 65536 bytes");
  }
  // This makes the signature missing again for the keyless check below.
  service_.server.answer_status(sig_path, 404);

  // Without a key nothing is checked and no signature is asked for, whatever the host.
  std::filesystem::remove_all(root_);
  auto keyless = channel(std::nullopt);
  // The count taken before the run lets the check afterwards prove that the run asked for no
  // signature.
  const size_t sig_requests = service_.server.request_count(std::string(test::UpdateService::manifest_path) + ".sig");
  auto answer = update(*keyless, false, "http://updates.example:" + port + test::UpdateService::manifest_path, seam);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->phase, "ready");
  EXPECT_EQ(service_.server.request_count(std::string(test::UpdateService::manifest_path) + ".sig"), sig_requests);
}

// A manifest is held whole in memory, so the cap bounds what a server can make the launcher hold:
// a larger one is refused whether or not its length is declared, and an undeclared one is cut off
// near the cap, far short of what the server has to offer.
TEST_F(UpdateFlowTest, AManifestOverTheCapIsRefused) {
  const std::string path = test::UpdateService::manifest_path;
  for (bool declared : {true, false}) {
    SCOPED_TRACE(declared ? "declared length" : "no length");
    // The declared answer is just one byte over the cap. The undeclared one offers 256 MiB beyond
    // it.
    const std::uint64_t offered = declared ? manifest_size_cap + 1 : manifest_size_cap + (256ull << 20);
    service_.server.serve_streamed(path, offered, declared);
    const std::uint64_t sent_before = service_.server.bytes_sent(path);
    auto live = channel();
    auto answer = update(*live);
    ASSERT_FALSE(answer);
    // The message puts the manifest cap at 16777216 bytes.
    EXPECT_EQ(answer.error(), "bad manifest: the answer is larger than 16777216 bytes");
    EXPECT_FALSE(live->busy);
    // The server has to finish writing before its byte count stops changing and can be compared.
    ASSERT_TRUE(service_.server.wait_until_finished(path));
    // The server writes what the launcher read, plus what the loopback connection's buffers
    // held when the launcher hung up (a few MiB, tens at the most).
    const std::uint64_t sent = service_.server.bytes_sent(path) - sent_before;
    // The bound of cap + 64 MiB stays well below the cap + 256 MiB offered, so the launcher
    // stopped reading early.
    EXPECT_LT(sent, manifest_size_cap + (64ull << 20)) << sent;
  }
}

TEST_F(UpdateFlowTest, ACurrentChannelThatServesItsBuildServesTheRevisionAgain) {
  auto live = channel();
  service_.publish("A", revision_a);
  ASSERT_TRUE(update(*live));
  // The record still names A while the channel serves the shipped build.
  live->current->set(dist_);  // as after a swap that failed midway
  auto answer = update(*live);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->phase, "current");
  // The run answers "current" and points the channel back at A's folder.
  EXPECT_EQ(live->current->get(), root_ / "A");

  // A folder without its manifest copy is not installed: the run installs it again.
  std::filesystem::remove(root_ / "A" / ".manifest.json");
  answer = update(*live);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->message, "client updated to A");
  // Installing the same revision again does not record A as its own rollback target.
  EXPECT_EQ(read_installed_record(root_), (Installed{"A", std::nullopt, 0}));
}

}  // namespace
}  // namespace vessmark
