#include "framework/gtk/answer_context.h"

#include <utility>

#include "framework/gtk/ipc_wire.h"
#include "framework/gtk/main_thread.h"

namespace quillora::framework::gtk {
namespace {

class MainLoopTimer final : public AnswerContext::Timer {
 public:
  MainLoopTimer() = default;
  MainLoopTimer(const MainLoopTimer&) = delete;
  MainLoopTimer& operator=(const MainLoopTimer&) = delete;
  ~MainLoopTimer() override { stop(); }

  void start(std::chrono::steady_clock::duration delay, std::function<void()> fire) override {
    stop();
    fire_ = std::move(fire);
    // Rounded up: early, it would only have to start again.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    source_ = g_timeout_add(static_cast<guint>(ms > 0 ? ms : 0), &MainLoopTimer::fired, this);
  }

 private:
  static gboolean fired(gpointer self) {
    auto* timer = static_cast<MainLoopTimer*>(self);
    timer->source_ = 0;
    std::function<void()> fire = std::exchange(timer->fire_, nullptr);
    if (fire) fire();
    return G_SOURCE_REMOVE;
  }
  void stop() {
    if (source_ != 0) g_source_remove(std::exchange(source_, 0));
  }

  guint source_ = 0;
  std::function<void()> fire_;
};

}  // namespace

std::unique_ptr<AnswerContext::Timer> AnswerContext::main_loop_timer() { return std::make_unique<MainLoopTimer>(); }

AnswerContext::AnswerContext() : AnswerContext(base::Clock::real(), main_loop_timer()) {}

AnswerContext::AnswerContext(std::shared_ptr<const base::Clock> clock, std::unique_ptr<Timer> timer)
    : clock_(std::move(clock)), timer_(std::move(timer)) {}

void AnswerContext::context_used(JSCValue* value) {
  used_ = clock_->steady_now();
  JSCContext* current = jsc_value_get_context(value);
  if (current != context_.get()) {
    // WebKit has let the previous context go and made this one. Ours may be
    // the last reference to the old one: drop it once the loop is idle, as
    // WebKit drops its own from a timer, never inside the engine's call.
    if (JSCContext* previous = context_.release()) release_when_idle(previous, g_object_unref);
    context_ = GObjectPtr<JSCContext>::retain(current);
  }
  // One timer for the whole window: a use while it runs only moves the
  // time it looks at, so a burst of calls costs no timer each.
  if (!timer_started_) {
    timer_started_ = true;
    timer_->start(kTrusted, [this] { window_may_have_ended(); });
  }
}

void AnswerContext::window_may_have_ended() {
  timer_started_ = false;
  if (!context_) return;
  const auto since = clock_->steady_now() - used_;
  if (since < kTrusted) {
    timer_started_ = true;
    timer_->start(kTrusted - since, [this] { window_may_have_ended(); });
    return;
  }
  context_ = {};
}

JSCContext* AnswerContext::answering() {
  if (!context_ || clock_->steady_now() - used_ >= kTrusted) return nullptr;
  return context_.get();
}

void AnswerContext::answer(WebKitScriptMessageReply* reply, const std::string& text) {
  if (JSCContext* context = answering()) {
    auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(context, text.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
    return;
  }
  const std::string marked = std::string(kLateAnswerMark) + text;
  webkit_script_message_reply_return_error_message(reply, marked.c_str());
}

}  // namespace quillora::framework::gtk
