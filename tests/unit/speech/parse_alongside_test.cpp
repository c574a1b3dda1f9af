#include "speech/parse_alongside.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <string>

namespace quillora::speech::reply_buffer {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// A reply larger than the parser takes in one go, with text in a string
// that many pieces end inside.
std::string large_reply() {
  Json parts = Json::array();
  for (int n = 0; n < 40; ++n) parts.push_back({{"key", std::to_string(n)}, {"audio", std::string(50'000, 'Q')}});
  return Json{{"result", {{"parts", parts}, {"text", "Grüße \u00e9"}}}}.dump();
}

// Writes `text` into the buffer in pieces of `piece` bytes, telling the
// parse after each, as the exchange's reading does; answers the value.
Json hand_over(ReplyBuffer& buffer, ParseAlongside& parse, const std::string& text, std::size_t piece) {
  for (std::size_t at = 0; at < text.size(); at += piece) {
    const std::size_t count = std::min(piece, text.size() - at);
    std::memcpy(buffer.space().data(), text.data() + at, count);
    buffer.commit(count);
    parse.arrived(buffer.size());
  }
  return parse.value();
}

TEST(ParseAlongside, ParsesWhatArrivesInPiecesOnceNoMoreComes) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t piece;
    bool parses;
  };
  const std::string large = large_reply();
  const Case cases[] = {
      {"large, small pieces", large, 4'093, true},
      {"large, one piece", large, large.size(), true},
      {"small, byte by byte", R"({"result":[1,"two",{"3":null}]})", 1, true},
      {"nothing", "", 1, false},
      {"cut short", large.substr(0, large.size() / 2), 65'536, false},
      {"a second value", R"({"result":1} {"result":2})", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto buffer = ReplyBuffer::reserve(large.size() + 1);
    ASSERT_TRUE(buffer.has_value());
    ParseAlongside parse(buffer->data());
    const Json value = hand_over(*buffer, parse, c.text, c.piece);
    if (c.parses) {
      EXPECT_EQ(value, Json::parse(c.text));
    } else {
      EXPECT_TRUE(value.is_discarded()) << value.dump();
    }
  }
}

// Abandoning ends the parse whether it waits for more or still has much to
// read.
TEST(ParseAlongside, AnAbandonedParseEndsWithoutTheRest) {
  const std::string large = large_reply();
  // Nothing, a short start parsed on no thread, half (the thread waits
  // for more), all but the last byte.
  for (std::size_t arrived : {std::size_t{0}, std::size_t{100}, large.size() / 2, large.size() - 1}) {
    SCOPED_TRACE(arrived);
    auto buffer = ReplyBuffer::reserve(large.size() + 1);
    ASSERT_TRUE(buffer.has_value());
    std::memcpy(buffer->space().data(), large.data(), arrived);
    buffer->commit(arrived);
    auto ended = std::async(std::launch::async, [&] {
      ParseAlongside parse(buffer->data());
      parse.arrived(arrived);
      parse.abandon();
    });
    EXPECT_EQ(ended.wait_for(30s), std::future_status::ready) << "the parse went on waiting for the rest";
  }
}

}  // namespace
}  // namespace quillora::speech::reply_buffer
