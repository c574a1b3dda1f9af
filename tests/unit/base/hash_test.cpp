/*
 * Checks FNV-1a in 32 and 64 bits and SHA-256 against known results, and the treatment of high
 * bytes and embedded NULs.
 */
#include "base/hash.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hex.h"

namespace quillora::base {
namespace {

TEST(Fnv1a, KnownVectors) {
  struct Case {
    std::string input;
    std::uint32_t h32;
    std::uint64_t h64;
  };
  // The empty input returns the starting value unchanged, since no byte is mixed in.
  const std::vector<Case> cases = {
      {"", 0x811c9dc5u, 0xcbf29ce484222325ull},
      {"a", 0xe40c292cu, 0xaf63dc4c8601ec8cull},
      {"foobar", 0xbf9cf968u, 0x85944171f73967e8ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(fnv1a_32(c.input), c.h32);
    EXPECT_EQ(fnv1a_64(c.input), c.h64);
  }
  // Bytes at or above 0x80 are hashed as unsigned values, not sign-extended.
  EXPECT_EQ(fnv1a_32("\xFF"), (0x811c9dc5u ^ 0xFFu) * 16777619u);
  // Written out by hand: for each byte in turn, xor it in, then multiply by the prime.
  EXPECT_EQ(fnv1a_64("\xC3\xA9"), ((0xcbf29ce484222325ull ^ 0xC3u) * 0x100000001b3ull ^ 0xA9u) * 0x100000001b3ull);
  static_assert(fnv1a_32("a") == 0xe40c292cu, "usable at compile time");
}

TEST(Sha256, KnownVectors) {
  struct Case {
    std::string input;
    std::string digest;
  };
  // The third input is 56 bytes long, so the padding and length no longer fit its 64-byte block
  // and spill into a second. The million letters run through many blocks.
  const std::vector<Case> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // Shortened so that a failure does not print a million letters.
    SCOPED_TRACE(c.input.substr(0, 16));
    EXPECT_EQ(sha256_hex(c.input), c.digest);
    EXPECT_EQ(hex_encode(sha256(c.input)), c.digest);
  }
  // Embedded NUL bytes are part of the input.
  EXPECT_NE(sha256_hex(std::string("a\0b", 3)), sha256_hex("ab"));
}

}  // namespace
}  // namespace quillora::base
