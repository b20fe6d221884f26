// The single-instance channel used where no session bus exists, with real sockets in a temporary
// folder: hand-over and acknowledgement, stale sockets, bad frames, refused folders and peers.
#include "core/file_descriptor.hpp"
#include "fixtures/temp_dir.hpp"
#include "platform/instance_channel.hpp"
#include "platform/linux/unix_instance_channel.hpp"
#include "platform/linux/unix_socket.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

namespace vessmark {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects what the listener delivers, on its own thread.
class Received {
 public:
  InstanceMessageHandler handler() {
    return [this](InstanceMessage message) {
      std::lock_guard lock(mutex_);
      messages_.push_back(std::move(message));
      changed_.notify_all();
    };
  }
  // The first `count` messages, once they have arrived (an empty list after 10 s without them).
  std::vector<InstanceMessage> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 10s, [&] { return messages_.size() >= count; })) return {};
    return messages_;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return messages_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<InstanceMessage> messages_;
};

const InstanceMessage first_launch{{"/opt/vessmark/vessmark-launcher"}, "/home/player"};
const InstanceMessage later_launch{
    {"/opt/vessmark/vessmark-launcher", "kvo://play?world=7", "two words", "", "ünïcödé", std::string("nul\0inside", 10)},
    "/home/player/some folder"};

FileDescriptor raw_socket_at(const fs::path& path, bool listening) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  if (listening) {
    EXPECT_EQ(::listen(fd.get(), 4), 0);
  }
  return fd;
}

class InstanceChannelTest : public ::testing::Test {
 protected:
  fs::path folder() const { return temp_.path() / "net.vessmark.test"; }
  fs::path socket() const { return folder() / "instance.sock"; }

  testing::TempDir temp_;
  Received received_;
};

TEST_F(InstanceChannelTest, LaterLaunchesHandOverExactlyTheirArgumentsAndGetAcknowledged) {
  auto listener = claim_instance(folder(), first_launch, received_.handler());
  ASSERT_TRUE(listener) << listener.error();
  ASSERT_TRUE(*listener) << "the first launch must listen";

  struct stat facts {};
  ASSERT_EQ(::stat(folder().c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 0777, 0700u);

  const InstanceMessage bare{{"vessmark-launcher"}, "/"};
  for (const auto* message : {&later_launch, &bare}) {
    auto handed = claim_instance(folder(), *message, [](InstanceMessage) { ADD_FAILURE() << "a later launch listened"; });
    ASSERT_TRUE(handed) << handed.error();
    EXPECT_FALSE(*handed) << "a later launch must hand over, not listen";
  }
  EXPECT_EQ(received_.wait_for(2), (std::vector<InstanceMessage>{later_launch, bare}));

  // The listener removes its socket when it ends, so the next launch listens at once.
  listener->reset();
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket())));
  auto next = claim_instance(folder(), first_launch, received_.handler());
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(*next);
}

// A launcher that starts its successor gives its listener up first and takes it back only when the
// successor did not start: it never hands anything over to a launch that listens meanwhile.
TEST_F(InstanceChannelTest, AListenerGivenUpIsTakenBackOnlyWhileNobodyElseListens) {
  auto listener = claim_instance(folder(), first_launch, received_.handler());
  ASSERT_TRUE(listener && *listener);
  listener->reset();

  Received successor;
  auto other = claim_instance(folder(), later_launch, successor.handler());
  ASSERT_TRUE(other) << other.error();
  ASSERT_TRUE(*other) << "the successor must listen itself";
  auto refused = reclaim_instance(folder(), received_.handler());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "another launch of the launcher runs now");
  EXPECT_EQ(successor.count(), 0u) << "reclaiming hands nothing over";

  other->reset();
  auto reclaimed = reclaim_instance(folder(), received_.handler());
  ASSERT_TRUE(reclaimed) << reclaimed.error();
  ASSERT_TRUE(*reclaimed);
  auto handed = claim_instance(folder(), later_launch, {});
  ASSERT_TRUE(handed && !*handed);
  EXPECT_EQ(received_.wait_for(1), std::vector<InstanceMessage>{later_launch});
}

TEST_F(InstanceChannelTest, StaleSocketIsReplacedAndSilentListenerIsGivenUp) {
  ASSERT_TRUE(prepare_private_folder(folder()));
  { FileDescriptor ended = raw_socket_at(socket(), false); }  // a launch that ended without cleaning up
  ASSERT_TRUE(fs::is_socket(socket()));

  auto listener = claim_instance(folder(), first_launch, received_.handler());
  ASSERT_TRUE(listener) << listener.error();
  ASSERT_TRUE(*listener) << "a socket nobody listens on must be replaced";
  auto handed = claim_instance(folder(), later_launch, {});
  ASSERT_TRUE(handed) << handed.error();
  EXPECT_FALSE(*handed);
  EXPECT_EQ(received_.wait_for(1), std::vector<InstanceMessage>{later_launch});
  listener->reset();

  // Something listens but never answers: the later launch fails after its time limit instead of
  // waiting for ever or claiming success.
  FileDescriptor silent = raw_socket_at(socket(), true);
  auto unanswered = claim_instance(folder(), later_launch, {}, {.time_limit = 200ms});
  ASSERT_FALSE(unanswered);
  EXPECT_NE(unanswered.error().find("did not acknowledge"), std::string::npos) << unanswered.error();
}

TEST_F(InstanceChannelTest, BadFramesAreRefusedWithoutAcknowledgementOrDelivery) {
  auto listener = claim_instance(folder(), first_launch, received_.handler(), {.time_limit = 2s});
  ASSERT_TRUE(listener && *listener);

  const auto u32 = [](std::uint32_t value) {
    return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                       static_cast<char>(value)};
  };
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"oversized", u32(instance_frame_limit + 1) + std::string(64, 'x')},
      {"huge length", u32(0xffffffff)},
      {"text cut short", u32(12) + u32(1) + u32(100) + "abcd"},
      {"bytes after the end", u32(10) + u32(1) + u32(0) + "xy"},
      {"no working folder", u32(4) + u32(0)},
      {"header cut short", std::string("\0\0", 2)},
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.name);
    auto fd = connect_unix_socket(socket(), 5s);
    ASSERT_TRUE(fd) << fd.error();
    ASSERT_TRUE(write_all(fd->get(), bad.bytes, 5s));
    if (std::string_view(bad.name) == "header cut short") ::shutdown(fd->get(), SHUT_WR);
    // Closed with bytes unread, the connection may end in a reset instead of an orderly end.
    char answer = 0;
    const ssize_t got = ::recv(fd->get(), &answer, 1, 0);
    EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << "the listener must close without acknowledging";
  }

  // The sending side refuses an oversized message before connecting.
  InstanceMessage huge = later_launch;
  huge.args.push_back(std::string(instance_frame_limit, 'a'));
  auto refused = claim_instance(folder(), huge, {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("larger than"), std::string::npos) << refused.error();

  // The listener is still there, and only the good message arrived.
  auto handed = claim_instance(folder(), later_launch, {});
  ASSERT_TRUE(handed && !*handed);
  EXPECT_EQ(received_.wait_for(1), std::vector<InstanceMessage>{later_launch});
}

TEST_F(InstanceChannelTest, PeerOfAnotherUserIsRefused) {
  // A second user cannot reach the socket through the private folder at all, so the listener is
  // told to expect another user instead: this launch's own user is then the foreign one.
  auto listener = claim_instance(folder(), first_launch, received_.handler(),
                                 {.time_limit = 2s, .peer_uid = ::geteuid() + 1});
  ASSERT_TRUE(listener && *listener);
  auto handed = claim_instance(folder(), later_launch, {}, {.time_limit = 2s});
  ASSERT_FALSE(handed);
  // The listener closes on the foreign peer at once: the hand-over then fails on the write
  // ("Broken pipe") or on the missing acknowledgement, whichever the close reaches first.
  const bool refused = handed.error().starts_with("handing over failed") ||
                       handed.error().find("did not acknowledge") != std::string::npos;
  EXPECT_TRUE(refused) << handed.error();
  listener->reset();  // joins the listener thread, so nothing can still arrive
  EXPECT_EQ(received_.count(), 0u);
}

TEST_F(InstanceChannelTest, FoldersOpenToOthersOrNotOwnedAreRefused) {
  const fs::path target = temp_.path() / "target";
  ASSERT_TRUE(prepare_private_folder(target));
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* error;
  } cases[] = {
      {"group-readable", [](const fs::path& p) { fs::create_directory(p); ::chmod(p.c_str(), 0750); }, "open to other users (mode 0750)"},
      {"world-writable", [](const fs::path& p) { fs::create_directory(p); ::chmod(p.c_str(), 0777); }, "open to other users (mode 0777)"},
      {"a link to a private folder", [&](const fs::path& p) { fs::create_directory_symlink(target, p); }, "is not a folder"},
      {"a file", [](const fs::path& p) { std::ofstream(p) << "x"; }, "is not a folder"},
      {"another owner", [](const fs::path& p) { fs::create_directory(p); ::chmod(p.c_str(), 0700); ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0); }, "belongs to another user"},
  };
  int index = 0;
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.name);
    if (std::string_view(bad.name) == "another owner" && ::geteuid() != 0) continue;  // only root can give it away
    const fs::path folder = temp_.path() / ("case" + std::to_string(index++));
    bad.make(folder);
    auto refused = claim_instance(folder, first_launch, received_.handler());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find(bad.error), std::string::npos) << refused.error();
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "instance.sock")));
  }

  // A folder it creates is private whatever the creation mask.
  const mode_t old_mask = ::umask(0077 | 0200);
  const auto made = prepare_private_folder(temp_.path() / "made");
  ::umask(old_mask);
  ASSERT_TRUE(made) << made.error();
  struct stat facts {};
  ASSERT_EQ(::stat((temp_.path() / "made").c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 0777, 0700u);
}

TEST(InstanceChannelFolder, RuntimeFolderElsePerUserFolderUnderTmp) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string restore = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(instance_channel_folder("net.vessmark.launcher").value(), fs::path("/run/user/1000/net.vessmark.launcher"));
  ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
  EXPECT_EQ(instance_channel_folder("net.vessmark.launcher").value(),
            fs::path("/tmp/net.vessmark.launcher-" + std::to_string(::geteuid())));
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(instance_channel_folder("net.vessmark.launcher").value(),
            fs::path("/tmp/net.vessmark.launcher-" + std::to_string(::geteuid())));
  for (const char* bad : {"", "..", ".hidden", "a/b", "net vessmark"}) EXPECT_FALSE(instance_channel_folder(bad)) << bad;
  if (saved) ::setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
}

}  // namespace
}  // namespace vessmark
