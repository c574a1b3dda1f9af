#pragma once

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "framework/gtk/gobject_ptr.h"

// Where the answers to a window's script messages are made.
//
// WebKit reads every answer in the JavaScript context it made the messages
// in, its own, which it keeps while it uses it and lets go from a timer of
// its main loop after about ten idle seconds. Only WebKit's own making or
// reading of a value counts as a use: a message arriving, or the result of
// an evaluation read in. Settling a reply does not, so our answers never
// move the clock. An answer value of any other context is one of another
// JavaScript VM read under this one: over many calls that corrupts the
// engine's heap. So answers are made in WebKit's context only within
// kTrusted of its last use, well inside its idle time; a later answer goes
// as the text of an error, marked (kLateAnswerMark), which the bridge
// script unwraps.
//
// Our reference to the context ends with that window, dropped from a timer
// of the main loop as WebKit drops its own, while WebKit still holds the
// context: the last reference, and with it the VM, stays WebKit's. Making
// no VM of our own, we never tear one down beside WebKit's.
//
// Main thread only.
namespace quillora::framework::gtk {

class AnswerContext {
 public:
  // How long after WebKit last used its context an answer is still made
  // there: well inside the idle time after which WebKit lets it go.
  static constexpr std::chrono::seconds kTrusted{5};

  // Runs `fire` once, `delay` from now, on the main loop; dropping the
  // timer cancels it. Tests hand in their own beside a manual clock.
  class Timer {
   public:
    virtual ~Timer() = default;
    virtual void start(std::chrono::steady_clock::duration delay, std::function<void()> fire) = 0;
  };
  [[nodiscard]] static std::unique_ptr<Timer> main_loop_timer();

  AnswerContext();
  AnswerContext(std::shared_ptr<const base::Clock> clock, std::unique_ptr<Timer> timer);
  AnswerContext(const AnswerContext&) = delete;
  AnswerContext& operator=(const AnswerContext&) = delete;

  // WebKit made or read `value` in its context just now: a message arrived
  // as `value`, or the result of an evaluation was read in as `value`.
  void context_used(JSCValue* value);
  // Where an answer made now goes: WebKit's context, or null for the late
  // way. Every answer asks here, and asking moves nothing: WebKit does not
  // count reading an answer as a use of its context.
  [[nodiscard]] JSCContext* answering();
  // Settles `reply` with `text`.
  void answer(WebKitScriptMessageReply* reply, const std::string& text);

 private:
  // The timer's turn: the window ended, or moved on since it was started.
  void window_may_have_ended();

  std::shared_ptr<const base::Clock> clock_;
  GObjectPtr<JSCContext> context_;
  std::chrono::steady_clock::time_point used_{};
  bool timer_started_ = false;
  // Last: gone first, so its callback never finds the rest gone.
  std::unique_ptr<Timer> timer_;
};

}  // namespace quillora::framework::gtk
