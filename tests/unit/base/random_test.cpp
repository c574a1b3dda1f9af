#include "base/random.h"

#include <dirent.h>

#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace quillora::base {
namespace {

std::size_t open_descriptor_count() {
  std::size_t count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

TEST(Random, GivesTheRequestedNumberOfBytes) {
  for (std::size_t n : {0u, 1u, 32u, 1u << 20}) {
    auto bytes = random_bytes(n);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(bytes->size(), n);
  }
}

TEST(Random, BytesAreNotConstantAndDrawsDiffer) {
  auto a = random_bytes(64);
  auto b = random_bytes(64);
  ASSERT_TRUE(a && b);
  // 512 random bits: a collision or a constant fill would mean a broken read.
  EXPECT_NE(*a, *b);
  EXPECT_GT(std::set<std::uint8_t>(a->begin(), a->end()).size(), 16u);
}

TEST(Random, FillsTheWholeSpanAndClosesItsDescriptor) {
  const std::size_t before = open_descriptor_count();
  std::vector<std::uint8_t> buffer(4096, 0);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(fill_random(buffer).has_value());
  EXPECT_EQ(open_descriptor_count(), before);
  // Every 1 KiB quarter was written: an all-zero quarter would show a short read left unfilled.
  for (std::size_t q = 0; q < 4; ++q) {
    EXPECT_TRUE(std::any_of(buffer.begin() + q * 1024, buffer.begin() + (q + 1) * 1024, [](auto b) { return b != 0; }));
  }
}

}  // namespace
}  // namespace quillora::base
