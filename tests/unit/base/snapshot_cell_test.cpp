// A value read without waiting for its writers, changed in their turns.
#include "base/snapshot_cell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/held_elsewhere.h"

namespace quillora::base {
namespace {

using namespace std::chrono_literals;
using Cell = SnapshotCell<std::vector<std::string>>;

TEST(SnapshotCell, AReaderDoesNotWaitForAWriterInItsTurn) {
  Cell cell({"a"});
  // The new value is published before while_held is called, so the turn object is still alive
  // while the value is already out. Publishing after it would leave nothing new for the reader to
  // see.
  test::LockHeldElsewhere writer([&](const auto& while_held) {
    auto turn = cell.write();
    auto next = turn.current();
    next.push_back("b");
    turn.publish(std::move(next));
    while_held();  // still its turn: saving, say
  });
  // Reading through a future lets the wait be bounded at 30 s.
  auto read = std::async(std::launch::async, [&] { return cell.snapshot(); });
  ASSERT_EQ(read.wait_for(30s), std::future_status::ready) << "the reader waited for the writer's turn";
  EXPECT_EQ(read.get(), (std::vector<std::string>{"a", "b"})) << "a published value is seen at once";
  EXPECT_FALSE(writer.ran_out());
}

TEST(SnapshotCell, WritersTakeTurnsAndReadersKeepTheirSnapshot) {
  Cell cell;
  // Taken while the list is empty and kept across both writes below.
  auto before = cell.read();
  test::LockHeldElsewhere first([&](const auto& while_held) {
    auto turn = cell.write();
    while_held();
    turn.publish({"first"});
  });
  auto second = std::async(std::launch::async, [&] { cell.update([](auto& list) { list.push_back("second"); }); });
  // The second writer waits for the first one's turn to end.
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
  first.release();
  ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
  // Both entries prove the turns: an update that had started from the empty list would have left
  // only "second", and one overwritten by the first writer only "first".
  EXPECT_EQ(cell.snapshot(), (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(before->empty()) << "a snapshot taken earlier never changes under its reader";
}

TEST(SnapshotCell, UpdateAnswersWhatTheChangeAnswers) {
  Cell cell({"a", "b"});
  // std::erase returns how many elements it removed, here the single "a", and update passes that
  // on.
  const std::size_t erased = cell.update([](auto& list) { return std::erase(list, "a"); });
  EXPECT_EQ(erased, 1u);
  EXPECT_EQ(cell.snapshot(), (std::vector<std::string>{"b"}));
}

}  // namespace
}  // namespace quillora::base
