#include "session/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/unique_fd.h"

namespace quillora::session::ports {
namespace {

TEST(PortBase, HashesThePathTextWithFnv1a) {
  EXPECT_EQ(base_of(""), 261u);  // 0x811C9DC5 mod 8000
  EXPECT_EQ(base_of("a"), 2220u);  // 0xE40C292C mod 8000
  // Invalid UTF-8 is hashed as its replacement character, so both bytes
  // below give the same base.
  EXPECT_EQ(base_of("/d/\xff.vexa"), base_of("/d/\xfe.vexa"));
  EXPECT_EQ(base_of("/d/\xff.vexa"), base_of("/d/\xEF\xBF\xBD.vexa"));
}

TEST(PortCandidates, WrapFromTheTopOfTheRangeToItsStart) {
  std::vector<std::uint16_t> ports;
  for (std::uint32_t j = 0; j < kCandidates; ++j) ports.push_back(candidate(7990, j));
  std::vector<std::uint16_t> expected;
  for (std::uint16_t p = 48990; p <= 48999; ++p) expected.push_back(p);
  for (std::uint16_t p = 41000; p <= 41009; ++p) expected.push_back(p);
  EXPECT_EQ(ports, expected);
}

TEST(PortCandidates, FirstPortOfADocument) {
  EXPECT_EQ(candidate(base_of("a"), 0), 43220);
  EXPECT_EQ(candidate(0, 0), 41000);
  EXPECT_EQ(candidate(7999, 0), 48999);
}

TEST(CanBind, RefusesAPortWithAListenerAndFreesItAfterwards) {
  base::UniqueFd holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(holder);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder.get(), 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(holder.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::uint16_t port = ntohs(address.sin_port);

  EXPECT_FALSE(can_bind(port));
  holder.reset();
  EXPECT_TRUE(can_bind(port));
  // The test's own listener was closed, so the port is free again.
  EXPECT_TRUE(can_bind(port));
}

}  // namespace
}  // namespace quillora::session::ports
