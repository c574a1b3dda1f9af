// Where answers to script messages are made: in WebKit's context only while
// WebKit surely still holds it, by WebKit's own clock, which only WebKit's
// uses move, never our answers. Runs in bare JavaScriptCore contexts, with a
// manual clock and a timer the test runs as the main loop would.

#include <gtest/gtest.h>

#include <jsc/jsc.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "framework/gtk/answer_context.h"

namespace quillora::framework::gtk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The main loop of the test: a manual clock and the one timer started on it.
struct Loop {
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  Clock::time_point start = clock->steady_now();
  struct Started {
    Clock::time_point due;
    std::function<void()> fire;
  };
  std::optional<Started> timer;

  // Runs the loop until `at` after the start: the timer fires when due.
  void run_to(Clock::duration at) {
    while (timer && timer->due <= start + at) {
      clock->advance(timer->due - clock->steady_now());
      std::function<void()> fire = std::move(timer->fire);
      timer.reset();
      fire();
    }
    clock->advance(start + at - clock->steady_now());
  }
};

class LoopTimer final : public AnswerContext::Timer {
 public:
  explicit LoopTimer(Loop& loop) : loop_(loop) {}
  ~LoopTimer() override { loop_.timer.reset(); }
  void start(Clock::duration delay, std::function<void()> fire) override {
    loop_.timer = Loop::Started{loop_.clock->steady_now() + delay, std::move(fire)};
  }

 private:
  Loop& loop_;
};

// What happens at a time: WebKit hands over a message or an evaluation's
// result made in a context, or we answer.
struct Step {
  enum Kind { Message, Evaluated, Answer } kind;
  std::chrono::seconds at;
  const char* context = "A";  // of a message or a result
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  // Per answer, the context it was made in, or "late".
  std::vector<std::string> answered_in;
};

TEST(AnswerContext, AnswersAreMadeInWebKitsContextOnlyWithinItsClock) {
  const std::vector<Case> cases{
      {"a burst answered 4 s apart: late once WebKit's clock passed 5 s",
       {{Step::Message, 0s}, {Step::Message, 0s}, {Step::Message, 0s},
        {Step::Answer, 4s}, {Step::Answer, 8s}, {Step::Answer, 12s}},
       {"A", "late", "late"}},
      {"an evaluation's result read in counts as WebKit's use",
       {{Step::Message, 0s}, {Step::Evaluated, 3s}, {Step::Answer, 7s}, {Step::Answer, 8s}},
       {"A", "late"}},
      {"a later message opens the window again",
       {{Step::Message, 0s}, {Step::Message, 4s}, {Step::Answer, 8s}, {Step::Answer, 9s}},
       {"A", "late"}},
      {"a message in WebKit's new context, after it let the old one go",
       {{Step::Message, 0s}, {Step::Answer, 4s}, {Step::Message, 12s, "B"}, {Step::Answer, 13s}},
       {"A", "B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, GObjectPtr<JSCContext>> contexts;
    contexts["A"] = GObjectPtr<JSCContext>::adopt(jsc_context_new());
    contexts["B"] = GObjectPtr<JSCContext>::adopt(jsc_context_new());
    Loop loop;
    std::vector<std::string> answered_in;
    {
      AnswerContext answers(loop.clock, std::make_unique<LoopTimer>(loop));
      for (const Step& step : c.steps) {
        loop.run_to(step.at);
        if (step.kind == Step::Answer) {
          JSCContext* made_in = answers.answering();
          std::string name = "late";
          for (const auto& [known, context] : contexts) {
            if (context.get() == made_in) name = known;
          }
          answered_in.push_back(name);
          continue;
        }
        auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(contexts[step.context].get(), "call"));
        answers.context_used(value.get());
      }
    }
    // A context replaced while still held is dropped once the loop is idle.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(answered_in, c.answered_in);
  }
}

// Once no answer may be made in it, our reference to WebKit's context goes,
// from the main loop's timer, without waiting for another message; not
// before.
TEST(AnswerContext, TheContextIsLetGoWhenItLeavesTheTrustedWindow) {
  Loop loop;
  AnswerContext answers(loop.clock, std::make_unique<LoopTimer>(loop));
  JSCContext* webkits = jsc_context_new();
  {
    auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(webkits, "call"));
    answers.context_used(value.get());
  }
  g_object_add_weak_pointer(G_OBJECT(webkits), reinterpret_cast<gpointer*>(&webkits));
  // WebKit lets its own go; ours is what is left.
  g_object_unref(webkits);
  ASSERT_NE(webkits, nullptr);

  loop.run_to(3s);
  {
    auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(webkits, "call"));
    answers.context_used(value.get());
  }
  loop.run_to(7s);
  EXPECT_NE(webkits, nullptr) << "let go within 5 s of the use at 3 s";
  EXPECT_EQ(answers.answering(), webkits);
  loop.run_to(8s);
  EXPECT_EQ(webkits, nullptr) << "still held after the window ended";
  EXPECT_EQ(answers.answering(), nullptr);
  EXPECT_FALSE(loop.timer.has_value()) << "an idle application sleeps";
}

}  // namespace
}  // namespace quillora::framework::gtk
