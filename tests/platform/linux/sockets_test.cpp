// What the platform tells of a listening socket's queue: the connections that wait to be taken, so
// that a server at its cap makes room for all of them at once.
#include "platform/sockets.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <vector>

namespace vessmark {
namespace {

FileDescriptor connect_to(std::uint16_t port) {
  FileDescriptor client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return client;
}

TEST(Sockets, AListenersQueueCountsTheConnectionsNotYetTaken) {
  FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 16), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
  EXPECT_EQ(connections_waiting(listener.get()), 0u);

  std::vector<FileDescriptor> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(connect_to(ntohs(address.sin_port)));
  EXPECT_EQ(connections_waiting(listener.get()), 3u);
  Accepted taken = accept_connection(listener.get());
  ASSERT_EQ(taken.outcome, Accepted::Outcome::taken);
  EXPECT_EQ(connections_waiting(listener.get()), 2u);

  // Only a listener has a queue.
  EXPECT_EQ(connections_waiting(clients.front().get()), std::nullopt);
  EXPECT_EQ(connections_waiting(taken.connection.get()), std::nullopt);
  EXPECT_EQ(connections_waiting(-1), std::nullopt);
}

}  // namespace
}  // namespace vessmark
