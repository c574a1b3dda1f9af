#include "speech/reply_blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

namespace quillora::speech::reply_blocks {
namespace {

// Fills the blocks the way the reader does: as much as each read gives,
// never more than the room offered.
void read_into(ReplyBlocks& reply, const std::string& text, std::size_t read_size) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto room = reply.space();
    ASSERT_FALSE(room.empty());
    const std::size_t count = std::min({room.size(), read_size, text.size() - at});
    std::memcpy(room.data(), text.data() + at, count);
    reply.commit(count);
    at += count;
  }
}

// A reply read across block boundaries comes out whole, in order, and
// parses in place; clearing it leaves an empty reply that fills again.
TEST(ReplyBlocks, ReadsBackWhatWasReadAcrossBlocks) {
  struct Case {
    const char* name;
    std::size_t length;
    std::size_t read_size;
  };
  const Case cases[] = {
      {"empty", 0, 1},          {"inside one block", 5, 3},       {"exactly one block", 8, 8},
      {"one byte more", 9, 8},  {"many blocks, short reads", 61, 3}, {"many blocks, whole reads", 64, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    for (std::size_t i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);
    ReplyBlocks reply(8);
    read_into(reply, text, c.read_size);
    EXPECT_EQ(reply.size(), text.size());
    EXPECT_EQ(std::string(reply.begin(), reply.end()), text);

    reply.clear();
    EXPECT_EQ(reply.size(), 0u);
    EXPECT_TRUE(reply.begin() == reply.end());
    read_into(reply, "again", 2);
    EXPECT_EQ(std::string(reply.begin(), reply.end()), "again");
  }
}

TEST(ReplyBlocks, ParsesInPlaceAcrossBlocks) {
  const std::string text = R"({"result":{"text":"spans several blocks","n":[1,2,3]}})";
  ReplyBlocks reply(7);
  read_into(reply, text, 5);
  EXPECT_EQ(nlohmann::ordered_json::parse(reply.begin(), reply.end()), nlohmann::ordered_json::parse(text));
}

}  // namespace
}  // namespace quillora::speech::reply_blocks
