#include "platform/linux/unix_discord_pipe.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "fixtures/temp_dir.hpp"
#include "platform/linux/unix_socket.hpp"

namespace vessmark {
namespace {

using namespace std::chrono_literals;

// A listening socket at a path; connections wait in its backlog until `accept`.
class Listener {
 public:
  explicit Listener(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_.get(), 4) != 0) {
      throw std::system_error(errno, std::generic_category(), "listen");
    }
  }
  FileDescriptor accept() const { return FileDescriptor(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC)); }

 private:
  FileDescriptor fd_;
};

TEST(DiscordIpcSocketPaths, AreTheTenNumberedSocketsOfTheRuntimeFolder) {
  const auto paths = discord_ipc_socket_paths("/run/user/1000");
  ASSERT_EQ(paths.size(), 10u);
  EXPECT_EQ(paths.front(), "/run/user/1000/discord-ipc-0");
  EXPECT_EQ(paths.back(), "/run/user/1000/discord-ipc-9");
}

TEST(ConnectUnixSocket, ExchangesBytesAndGivesUpOnASilentOrClosedPeer) {
  testing::TempDir dir;
  const auto path = dir.path() / "peer.sock";
  Listener listener(path);
  // What must arrive has a limit no loaded machine reaches; only the silent peer meets a short one.
  auto client = connect_unix_socket(path, 1min);
  ASSERT_TRUE(client) << client.error();
  FileDescriptor peer = listener.accept();
  ASSERT_TRUE(peer);

  ASSERT_TRUE(write_all(client->get(), "hello", 1min));
  EXPECT_EQ(read_exact(peer.get(), 5, 1min).value(), "hello");
  ASSERT_TRUE(write_all(peer.get(), "abc", 1min));
  EXPECT_EQ(read_exact(client->get(), 3, 1min).value(), "abc");

  // The peer says nothing more: the read ends at its time limit instead of hanging.
  EXPECT_EQ(read_exact(client->get(), 1, 50ms).error(), "Connection timed out (os error 110)");
  // A part of the answer, then silence: still bounded.
  ASSERT_TRUE(write_all(peer.get(), "x", 1min));
  EXPECT_EQ(read_exact(client->get(), 2, 50ms).error(), "Connection timed out (os error 110)");

  peer.reset();
  EXPECT_EQ(read_exact(client->get(), 1, 1min).error(), "the peer closed the connection");
  EXPECT_FALSE(write_all(client->get(), "gone", 1min));
}

// A read or write whose time is spent before it looks (a thread the machine let wait) still takes
// what is there: bytes the peer sent, room in the socket. Only a peer that has sent nothing meets
// the limit.
TEST(ConnectUnixSocket, WhatIsReadyIsTakenWhenTheTimeIsAlreadySpent) {
  testing::TempDir dir;
  const auto path = dir.path() / "peer.sock";
  Listener listener(path);
  auto client = connect_unix_socket(path, 1min);
  ASSERT_TRUE(client) << client.error();
  FileDescriptor peer = listener.accept();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(write_all(peer.get(), "ready", 1min));
  EXPECT_EQ(read_exact(client->get(), 5, 0ms).value_or("(timed out)"), "ready");
  const bool wrote = static_cast<bool>(write_all(client->get(), "room", 0ms));
  EXPECT_TRUE(wrote);
  if (wrote) {
    EXPECT_EQ(read_exact(peer.get(), 4, 1min).value_or("(timed out)"), "room");
  }
  EXPECT_EQ(read_exact(client->get(), 1, 0ms).error(), "Connection timed out (os error 110)");
}

TEST(ConnectUnixSocket, FailsWithTheSystemsTextForMissingOrUnusablePaths) {
  testing::TempDir dir;
  EXPECT_EQ(connect_unix_socket(dir.path() / "absent", 100ms).error(), "No such file or directory (os error 2)");
  std::ofstream(dir.path() / "plain") << "not a socket";
  EXPECT_EQ(connect_unix_socket(dir.path() / "plain", 100ms).error(), "Connection refused (os error 111)");
  EXPECT_EQ(connect_unix_socket("/" + std::string(200, 'a'), 100ms).error(), "File name too long (os error 36)");
}

TEST(UnixDiscordPipeConnector, UsesTheFirstSocketThatAccepts) {
  testing::TempDir dir;
  UnixDiscordPipeConnector connector(dir.path());
  EXPECT_EQ(connector.connect(100ms).error(), "No such file or directory (os error 2)");

  // A stale file where discord-ipc-0 would be, and a live Discord on number 3.
  std::ofstream(dir.path() / "discord-ipc-0") << "";
  Listener discord(dir.path() / "discord-ipc-3");
  Listener later(dir.path() / "discord-ipc-5");
  // The pipe's limit is short, for the silent peer at the end; what the peer sent, and the room for
  // the handshake, are taken whatever the machine makes the test wait before it looks.
  auto pipe = connector.connect(200ms);
  ASSERT_TRUE(pipe) << pipe.error();
  FileDescriptor peer = discord.accept();
  ASSERT_TRUE((*pipe)->write_all("handshake"));
  EXPECT_EQ(read_exact(peer.get(), 9, 1min).value(), "handshake");
  ASSERT_TRUE(write_all(peer.get(), "reply", 1min));
  EXPECT_EQ((*pipe)->read_exact(5).value(), "reply");
  EXPECT_FALSE((*pipe)->read_exact(1));  // silent: bounded by the 200 ms limit
}

}  // namespace
}  // namespace vessmark
