#pragma once

// Comparing file contents that may be megabytes long: GoogleTest's own
// string comparison prints an edit-distance diff whose cost grows with the
// product of the two lengths, which for a 20 MB deck exhausts the
// machine's memory before it says anything. This says where the two part.

#include <algorithm>
#include <string_view>

#include <gtest/gtest.h>

namespace quillora::test {

inline ::testing::AssertionResult same_bytes(std::string_view actual, std::string_view expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  const auto parted = std::ranges::mismatch(actual, expected);
  const auto at = static_cast<std::size_t>(parted.in1 - actual.begin());
  const auto around = [at](std::string_view text) { return text.substr(at < 40 ? 0 : at - 40, 80); };
  return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected, first differing at byte " << at << ": \""
                                       << around(actual) << "\" where \"" << around(expected) << "\" was expected";
}

}  // namespace quillora::test
