#include "session/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "support/loopback_listener.h"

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
  auto holder = test::listen_on_loopback();
  ASSERT_TRUE(holder.has_value());
  const std::uint16_t port = holder->port;

  EXPECT_FALSE(can_bind(port));
  holder.reset();
  EXPECT_TRUE(can_bind(port));
  // The test's own listener was closed, so the port is free again.
  EXPECT_TRUE(can_bind(port));
}

}  // namespace
}  // namespace quillora::session::ports
