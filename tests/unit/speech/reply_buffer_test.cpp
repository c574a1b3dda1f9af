/*
 * Tests a byte buffer of fixed capacity and the iterator through which the JSON parser reads it
 * while text is still arriving. The parser advances a PullIterator; when that has read all there
 * is, it calls Pieces::more, which copies the next piece into space() and commits it. more answers
 * the total so far, and a total that has not grown means the end. The iterator gets the data
 * pointer before anything is written, so the bytes must stay where they are as the buffer fills.
 */
#include "speech/reply_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quillora::speech::reply_buffer {
namespace {

using Json = nlohmann::ordered_json;

// Hands the reply over in pieces of the given sizes, as reads of a pipe
// do; the output ends with the last piece, whole reply or not.
class Pieces final : public Source {
 public:
  Pieces(ReplyBuffer& buffer, std::string text, std::vector<std::size_t> sizes)
      : buffer_(buffer), text_(std::move(text)), sizes_(std::move(sizes)) {}

  // For "ab" in pieces {1, 1} the calls answer 1, then 2, then 2 again, which is the end.
  std::size_t more(std::size_t have) override {
    EXPECT_EQ(have, at_) << "the parser asks for more only once it has read all there is";
    // An empty piece is skipped: it is no end of the output.
    while (next_ < sizes_.size() && sizes_[next_] == 0) ++next_;
    if (next_ == sizes_.size() || at_ == text_.size()) return at_;
    // A size may ask for more than is left and is cut to the rest, so callers can give the whole
    // length as the last piece.
    const std::size_t count = std::min(sizes_[next_++], text_.size() - at_);
    const auto room = buffer_.space();
    EXPECT_GE(room.size(), count);
    std::memcpy(room.data(), text_.data() + at_, count);
    buffer_.commit(count);
    at_ += count;
    return at_;
  }

 private:
  ReplyBuffer& buffer_;
  std::string text_;
  std::vector<std::size_t> sizes_;
  std::size_t next_ = 0;
  // Bytes handed over so far; it stays equal to the size of the buffer.
  std::size_t at_ = 0;
};

Json parse_in_pieces(const std::string& text, std::vector<std::size_t> sizes) {
  // The extra byte keeps the capacity above zero for an empty text.
  auto buffer = ReplyBuffer::reserve(text.size() + 1);
  EXPECT_TRUE(buffer.has_value());
  Pieces source(*buffer, text, std::move(sizes));
  // The false turns exceptions off: a failed parse returns a discarded value, which the tests can
  // check.
  return Json::parse(PullIterator(buffer->data(), source), PullIterator(), nullptr, false);
}

// Every kind of token, so that a split falls inside each: escapes, a
// surrogate pair, raw multi-byte text, numbers, literals, nesting, space.
const std::string kReply =
    " {\"result\":{\"text\":\"a\\\"b\\\\c\\u00e9\\ud83d\\ude00 Grüße\",\"n\":[-12.5e+3,0,1844674407370955161],"
    "\"flags\":[true,false,null],\"empty\":{},\"list\":[]}}\n";

TEST(PullIterator, AReplySplitAnywhereParsesAsAWhole) {
  const Json whole = Json::parse(kReply);
  // Both ends are included: at 0 the first piece is empty and skipped, and at the full length
  // nothing is left for the second.
  for (std::size_t split = 0; split <= kReply.size(); ++split) {
    SCOPED_TRACE(split);
    EXPECT_EQ(parse_in_pieces(kReply, {split, kReply.size()}), whole);
  }
  for (std::size_t piece : {1, 2, 3, 7, 64}) {
    SCOPED_TRACE(piece);
    // As many pieces as the reply has bytes is enough for every size here, since each piece brings
    // at least one byte.
    EXPECT_EQ(parse_in_pieces(kReply, std::vector<std::size_t>(kReply.size(), piece)), whole);
  }
}

TEST(PullIterator, AReplyThatStopsShortOrGoesOnFailsToParse) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::size_t> sizes;
  };
  // In the third case 5 + (size - 8) bytes arrive, three short of the whole, so both closing
  // braces and the line feed are missing. In the last case the empty piece must not pass for the
  // end: the parser would then accept the first 12 bytes and never see the x.
  const std::vector<Case> cases = {
      {"nothing arrives", kReply, {}},
      {"cut inside a string", kReply, {20}},
      {"cut before the last brace", kReply, {5, kReply.size() - 8}},
      {"empty output", "", {1}},
      {"a second value in a later piece", "{\"result\":1} {\"result\":2}", {13, 13}},
      {"garbage after a piece with nothing in it", "{\"result\":1}x", {12, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(parse_in_pieces(c.text, c.sizes).is_discarded());
  }
}

TEST(PullIterator, OnlyTheEndsCompareEqual) {
  auto buffer = ReplyBuffer::reserve(8);
  ASSERT_TRUE(buffer.has_value());
  Pieces source(*buffer, "ab", {1, 1});
  PullIterator it(buffer->data(), source);
  const PullIterator end;
  std::string read;
  while (it != end) read += *it++;
  EXPECT_EQ(read, "ab");
  EXPECT_TRUE(it == end);
  EXPECT_TRUE(end == it);
  EXPECT_TRUE(end == PullIterator());
}

TEST(ReplyBuffer, HoldsWhatIsWrittenUpToItsCapacityAndStartsAgainWhenCleared) {
  // 12293 bytes, deliberately no multiple of 4096, and the buffer must offer exactly that many.
  const std::size_t capacity = 3 * 4096 + 5;
  auto reserved = ReplyBuffer::reserve(capacity);
  ASSERT_TRUE(reserved.has_value());
  ReplyBuffer buffer = std::move(*reserved);
  EXPECT_EQ(reserved->capacity(), 0u) << "a moved-from buffer owns nothing";
  std::string text;
  for (std::size_t i = 0; i < capacity; ++i) text += static_cast<char>('a' + i % 26);
  std::size_t at = 0;
  while (at < text.size()) {
    const auto room = buffer.space();
    ASSERT_EQ(room.size(), capacity - at);
    // Twelve rounds of 1000 bytes and a last one of 293 fill the buffer to the end.
    const std::size_t count = std::min<std::size_t>(room.size(), 1000);
    std::memcpy(room.data(), text.data() + at, count);
    buffer.commit(count);
    at += count;
  }
  EXPECT_TRUE(buffer.space().empty());
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), text);

  buffer.clear();
  EXPECT_EQ(buffer.size(), 0u);
  // Clearing gives back the full capacity, and the next write starts at the first byte again.
  EXPECT_EQ(buffer.space().size(), capacity);
  std::memcpy(buffer.space().data(), "again", 5);
  buffer.commit(5);
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), "again");
}

}  // namespace
}  // namespace quillora::speech::reply_buffer
