#include "base/tcp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "support/eventually.h"

namespace quillora::base {
namespace {

// A listener on the loopback address of `family`, a client connected to
// it, and the accepted end.
struct Connected {
  UniqueFd listener;
  UniqueFd client;
  UniqueFd accepted;
};

std::optional<Connected> connect_over_loopback(int family) {
  Connected pair;
  pair.listener = UniqueFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!pair.listener) return std::nullopt;
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto& in = reinterpret_cast<sockaddr_in&>(address);
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof in;
  } else {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_loopback;
    length = sizeof in6;
  }
  if (::bind(pair.listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(pair.listener.get(), 8) != 0 ||
      ::getsockname(pair.listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::nullopt;
  }
  pair.client = UniqueFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(pair.client.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) return std::nullopt;
  pair.accepted = UniqueFd(::accept4(pair.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!pair.accepted) return std::nullopt;
  return pair;
}

TEST(LocalPeerUid, FindsOurOwnPeerOverIpv4AndIpv6) {
  for (int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
    auto pair = connect_over_loopback(family);
    if (!pair && family == AF_INET6) GTEST_SKIP() << "no IPv6 loopback here";
    ASSERT_TRUE(pair.has_value());
    auto owner = local_peer_uid(pair->accepted.get());
    ASSERT_TRUE(owner.has_value()) << owner.error();
    EXPECT_EQ(*owner, ::getuid());
    // Also from the other end: the listener's accepted socket is ours too.
    auto back = local_peer_uid(pair->client.get());
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, ::getuid());
  }
}

// Many other connections on the machine change nothing: the peer is looked
// up by its exact pair, not found among them.
TEST(LocalPeerUid, ManyOtherConnectionsAreNoObstacle) {
  std::vector<Connected> crowd;
  for (int i = 0; i < 150; ++i) {
    auto pair = connect_over_loopback(AF_INET);
    ASSERT_TRUE(pair.has_value());
    crowd.push_back(std::move(*pair));
  }
  for (auto& pair : crowd) {
    auto owner = local_peer_uid(pair.accepted.get());
    ASSERT_TRUE(owner.has_value()) << owner.error();
    EXPECT_EQ(*owner, ::getuid());
  }
}

TEST(LocalPeerUid, APeerThatClosedOrIsNoTcpSocketIsNotFound) {
  auto pair = connect_over_loopback(AF_INET);
  ASSERT_TRUE(pair.has_value());
  pair->client.reset();
  // The closed end lingers in the table without an owner.
  EXPECT_TRUE(test::eventually([&] { return !local_peer_uid(pair->accepted.get()).has_value(); }));

  int unix_pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, unix_pair), 0);
  UniqueFd one(unix_pair[0]);
  UniqueFd other(unix_pair[1]);
  EXPECT_FALSE(local_peer_uid(one.get()).has_value());
  EXPECT_FALSE(local_peer_uid(-1).has_value());
}

}  // namespace
}  // namespace quillora::base
