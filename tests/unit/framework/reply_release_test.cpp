#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "framework/core/app.h"
#include "framework/core/backend.h"
#include "framework/core/request.h"
#include "framework/headless/harness.h"

// A page call's reply closure holds the backend's engine objects (a script
// message reply, a scheme request): whatever ends the call, and on whatever
// thread the responder goes, the closure must die on the main thread.
namespace quillora::framework {
namespace {

using headless::Harness;

// Notes the thread that lets go of the last copy of a reply closure, and
// how often the reply ran.
struct ReleaseRecord {
  std::mutex mutex;
  std::optional<std::thread::id> released_on;
  int answers = 0;
  std::optional<IpcAnswer> last;

  std::optional<std::thread::id> released() {
    std::lock_guard lock(mutex);
    return released_on;
  }
  int answered() {
    std::lock_guard lock(mutex);
    return answers;
  }
  std::optional<IpcAnswer> answer() {
    std::lock_guard lock(mutex);
    return last;
  }
};

struct ReleaseProbe {
  explicit ReleaseProbe(std::shared_ptr<ReleaseRecord> record) : record(std::move(record)) {}
  ~ReleaseProbe() {
    std::lock_guard lock(record->mutex);
    record->released_on = std::this_thread::get_id();
  }
  ReleaseProbe(const ReleaseProbe&) = delete;
  ReleaseProbe& operator=(const ReleaseProbe&) = delete;
  std::shared_ptr<ReleaseRecord> record;
};

// When the worker lets go of the responder.
enum class Stage : std::uint8_t {
  Running,    // while the loop runs
  LoopEnded,  // after the loop ended, before the application is torn down
  TornDown,   // after teardown, while a handle of the application remains
};

struct ReleaseCase {
  const char* name;
  Stage stage;
  bool answered;  // resolved, or dropped unanswered
  bool form_throws = false;  // the backend cannot write the answer out
};

void PrintTo(const ReleaseCase& release, std::ostream* out) { *out << release.name; }

class ReplyRelease : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(ReplyRelease, TheReplyClosureDiesOnTheMainThread) {
  const ReleaseCase& param = GetParam();
  std::vector<Responder> kept;
  AppBuilder builder(AppConfig{"com.example.test", "Test", "1.0", std::nullopt});
  builder.invoke_handler([&kept](Request& request) {
    kept.push_back(std::move(request.responder));
    return true;
  });
  std::optional<Harness> harness(std::move(builder));
  harness->start();
  ASSERT_TRUE(harness->app().create_window({.label = "main", .url = WindowUrl::embedded("index.html")}));
  const auto main_thread = std::this_thread::get_id();

  if (param.form_throws) {
    harness->backend().use_answer_form([](IpcAnswer) -> PreparedAnswer { throw std::runtime_error("no room"); });
  }
  auto record = std::make_shared<ReleaseRecord>();
  auto probe = std::make_shared<ReleaseProbe>(record);
  harness->backend().host().ipc_call(IpcCall{
      .command = "later",
      .window = harness->backend().live_window("main")->first,
      .origin = Origin::local(),
      .payload = nlohmann::json::object(),
      .headers = {},
      .reply =
          [probe, record](const PreparedAnswer& prepared) {
            std::lock_guard lock(record->mutex);
            ++record->answers;
            record->last = prepared.answer;
          },
  });
  probe.reset();
  ASSERT_EQ(kept.size(), 1u);

  std::optional<AppHandle> last_handle;
  if (param.stage != Stage::Running) {
    harness->app().exit(0);
    harness->pump();
    ASSERT_TRUE(harness->ended());
  }
  if (param.stage == Stage::TornDown) {
    last_handle = harness->app();
    harness.reset();
  }

  std::thread([responder = std::move(kept.front()), answered = param.answered]() mutable {
    if (answered) std::move(responder).resolve(42);
  }).join();
  kept.clear();
  EXPECT_FALSE(record->released().has_value()) << "released on the worker";

  // The main thread's next step lets go of it.
  switch (param.stage) {
    case Stage::Running: harness->pump(); break;
    case Stage::LoopEnded: harness.reset(); break;
    case Stage::TornDown: last_handle.reset(); break;
  }
  ASSERT_TRUE(record->released().has_value()) << "never released";
  EXPECT_EQ(*record->released(), main_thread);
  EXPECT_EQ(record->answered(), param.stage == Stage::Running ? 1 : 0);
  if (param.form_throws && record->answer()) {
    EXPECT_EQ(*record->answer(), (IpcAnswer{false, "the answer could not be written: no room"}))
        << "the page is told why it got no answer";
  }
}

INSTANTIATE_TEST_SUITE_P(
    WhateverEndsTheCall, ReplyRelease,
    ::testing::Values(ReleaseCase{"AnsweredWhileRunning", Stage::Running, true},
                      ReleaseCase{"DroppedWhileRunning", Stage::Running, false},
                      ReleaseCase{"AnsweredAfterTheLoopEnded", Stage::LoopEnded, true},
                      ReleaseCase{"DroppedAfterTheLoopEnded", Stage::LoopEnded, false},
                      ReleaseCase{"AnsweredAfterTeardown", Stage::TornDown, true},
                      ReleaseCase{"DroppedAfterTeardown", Stage::TornDown, false},
                      ReleaseCase{"UnwritableAnswerWhileRunning", Stage::Running, true, true}),
    [](const ::testing::TestParamInfo<ReleaseCase>& info) { return std::string(info.param.name); });

// Work handed to the main thread after the loop ended never runs, and is
// let go on the main thread all the same.
TEST(MainQueue, WorkRefusedAfterTheLoopEndedIsReleasedOnTheMainThread) {
  std::optional<Harness> harness(AppBuilder(AppConfig{"com.example.test", "Test", "1.0", std::nullopt}));
  harness->start();
  harness->app().exit(0);
  harness->pump();
  ASSERT_TRUE(harness->ended());
  AppHandle app = harness->app();
  auto record = std::make_shared<ReleaseRecord>();
  std::thread([&app, probe = std::make_shared<ReleaseProbe>(record)]() mutable {
    auto ran = app.run_on_main([probe = std::move(probe)] { ++probe->record->answers; });
    EXPECT_FALSE(ran.has_value());
  }).join();
  EXPECT_FALSE(record->released().has_value()) << "released on the worker";
  harness.reset();
  ASSERT_TRUE(record->released().has_value());
  EXPECT_EQ(*record->released(), std::this_thread::get_id());
  EXPECT_EQ(record->answered(), 0);
}

}  // namespace
}  // namespace quillora::framework
