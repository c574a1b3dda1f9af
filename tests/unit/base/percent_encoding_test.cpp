/*
 * Checks that percent_decode turns hex pairs of either case into bytes and keeps other percent
 * signs as written.
 */
#include "base/percent_encoding.h"

#include <gtest/gtest.h>

namespace quillora::base {
namespace {

TEST(PercentDecode, DecodesPairsAndKeepsStrayPercents) {
  EXPECT_EQ(percent_decode("a%20b"), "a b");
  EXPECT_EQ(percent_decode("%E3%81%82"), "\xE3\x81\x82");
  EXPECT_EQ(percent_decode("%2f%2F"), "//");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%zz"), "%zz");
  // The first % starts no pair and stays; %41 then gives A.
  EXPECT_EQ(percent_decode("%%41"), "%A");
  EXPECT_EQ(percent_decode("nul%00byte"), std::string("nul\0byte", 8));
}

}  // namespace
}  // namespace quillora::base
