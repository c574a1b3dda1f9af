#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "speech/jobs.h"

namespace quillora::speech::jobs {
namespace {

using namespace std::chrono_literals;

const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const Error kSettings = Error{{"code", "settings"}};
const Error kCancelled = Error{{"code", "cancelled"}};
const Error kLimit = Error{{"code", "limit"}};

// The refusal, or "registered" when the registration succeeded.
template <class T>
Error refusal(const std::expected<T, Error>& result) {
  return result ? Error("registered") : result.error();
}

std::string id(int n) { return fmt::format("00000000-0000-0000-0000-{:012d}", n); }

class JobTable : public ::testing::Test {
 protected:
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  Table table_{clock_};
};

TEST(RequestId, AcceptsExactly36HexDigitsOrHyphens) {
  struct Case {
    std::string id;
    bool valid;
  };
  for (const Case& c : std::vector<Case>{
           {kId, true},
           {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
           {std::string(36, '-'), true},
           {"0f8fad5bd9cb469fa16570867728950e----", true},
           {kId.substr(1), false},
           {kId + "0", false},
           {"g" + kId.substr(1), false},
           {" " + kId.substr(1), false},
           {"\xc3\xa9" + kId.substr(2), false},
           {"", false},
       }) {
    EXPECT_EQ(valid_request_id(c.id), c.valid) << c.id;
    EXPECT_EQ(key("main", c.id).has_value(), c.valid) << c.id;
  }
}

TEST_F(JobTable, MalformedIdsAreRefusedWithoutTouchingTheTable) {
  for (const std::string& bad : {kId.substr(1), kId + "a", "g" + kId.substr(1), " " + kId.substr(1)}) {
    auto job = table_.register_job("main", bad);
    ASSERT_FALSE(job.has_value());
    EXPECT_EQ(job.error(), kSettings);
    EXPECT_EQ(refusal(table_.cancel("main", bad)), kSettings);
  }
  EXPECT_EQ(table_.size(), 0u);
}

TEST_F(JobTable, FollowsTheStateTable) {
  // absent -> register -> Running; a second register is "settings".
  auto job = table_.register_job("main", kId);
  ASSERT_TRUE(job.has_value());
  EXPECT_FALSE(job->cancel_requested());
  EXPECT_EQ(refusal(table_.register_job("main", kId)), kSettings);
  EXPECT_FALSE(job->cancel_requested());

  // Running -> cancel raises the flag; the entry stays until release.
  ASSERT_TRUE(table_.cancel("main", kId).has_value());
  EXPECT_TRUE(job->cancel_requested());
  EXPECT_EQ(table_.size(), 1u);

  // Released (even with the flag raised) -> absent; a later cancel leaves a
  // marker that the next registration consumes.
  job->release();
  EXPECT_EQ(table_.size(), 0u);
  ASSERT_TRUE(table_.cancel("main", kId).has_value());
  EXPECT_EQ(refusal(table_.register_job("main", kId)), kCancelled);
  EXPECT_TRUE(table_.register_job("main", kId).has_value());
}

TEST_F(JobTable, MarkersLastTenSecondsFromTheLastCancel) {
  ASSERT_TRUE(table_.cancel("main", kId).has_value());
  clock_->advance(8s);
  ASSERT_TRUE(table_.cancel("main", kId).has_value());
  clock_->advance(9s);  // 17 s after the first cancel, 9 s after the second
  EXPECT_EQ(refusal(table_.register_job("main", kId)), kCancelled);

  ASSERT_TRUE(table_.cancel("main", kId).has_value());
  clock_->advance(10s);  // expired at exactly ten seconds
  EXPECT_TRUE(table_.register_job("main", kId).has_value());
}

TEST_F(JobTable, WindowsKeepTheirOwnJobs) {
  auto in_main = table_.register_job("main", kId);
  auto in_other = table_.register_job("document-1", kId);
  ASSERT_TRUE(in_main.has_value());
  ASSERT_TRUE(in_other.has_value());
  ASSERT_TRUE(table_.cancel("document-1", kId).has_value());
  EXPECT_TRUE(in_other->cancel_requested());
  EXPECT_FALSE(in_main->cancel_requested());
}

TEST_F(JobTable, HoldsAtMost128Entries) {
  std::vector<Job> running;
  for (int n = 0; n < 127; ++n) running.push_back(std::move(*table_.register_job("main", id(n))));
  ASSERT_TRUE(table_.cancel("main", id(500)).has_value());  // the 128th entry: a marker
  EXPECT_EQ(table_.size(), 128u);

  EXPECT_EQ(refusal(table_.register_job("main", id(200))), kLimit);
  // A cancel of an unknown key has no room for its marker: it fails, as the
  // call it names would run uncancelled.
  EXPECT_EQ(refusal(table_.cancel("main", id(201))), kLimit);
  // A running job is still cancelled in a full table.
  ASSERT_TRUE(table_.cancel("main", id(3)).has_value());
  EXPECT_TRUE(running[3].cancel_requested());
  EXPECT_EQ(refusal(table_.register_job("main", id(201))), kLimit);
  // The lookup comes before the limit: duplicates and markers still answer.
  EXPECT_EQ(refusal(table_.register_job("main", id(0))), kSettings);
  EXPECT_EQ(refusal(table_.register_job("main", id(500))), kCancelled);
  // One slot is free again (the marker was consumed); then one job ends.
  auto last = table_.register_job("main", id(202));
  EXPECT_TRUE(last.has_value());
  EXPECT_EQ(refusal(table_.register_job("main", id(203))), kLimit);
  running.pop_back();
  EXPECT_TRUE(table_.register_job("main", id(203)).has_value());
}

TEST_F(JobTable, AFullTableKeepsAMarkersOldExpiry) {
  ASSERT_TRUE(table_.cancel("main", kId).has_value());
  std::vector<Job> running;
  for (int n = 0; n < 127; ++n) running.push_back(std::move(*table_.register_job("main", id(n))));
  clock_->advance(8s);
  ASSERT_TRUE(table_.cancel("main", kId).has_value());  // full: the old expiry stands
  clock_->advance(2s);
  running.pop_back();
  EXPECT_TRUE(table_.register_job("main", kId).has_value());
}

TEST_F(JobTable, MovingAJobKeepsOneEntry) {
  auto job = table_.register_job("main", kId);
  ASSERT_TRUE(job.has_value());
  Job moved = std::move(*job);
  job->release();  // a moved-from job holds nothing
  EXPECT_EQ(table_.size(), 1u);
  ASSERT_TRUE(table_.cancel("main", kId).has_value());
  EXPECT_TRUE(moved.cancel_requested());
}

}  // namespace
}  // namespace quillora::speech::jobs
