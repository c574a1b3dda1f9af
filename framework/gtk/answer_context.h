#pragma once

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

#include "framework/gtk/gobject_ptr.h"

// Where the answers to a window's script messages are made.
//
// WebKit reads every answer in the JavaScript context it made the messages
// in, its own, which it keeps while calls come and lets go after about ten
// idle seconds. An answer value of any other context is one of another
// JavaScript VM read under this one: over many calls that corrupts the
// engine's heap. So answers are made in the context the latest message came
// in, while WebKit surely still uses it; an answer later than that goes as
// the text of an error, marked (kLateAnswerMark), which the bridge script
// unwraps. Making no VM of our own, we never tear one down beside WebKit's.
//
// Main thread only.
namespace quillora::framework::gtk {

class AnswerContext {
 public:
  // How long after WebKit last used its context an answer is still made
  // there: well inside the idle time after which WebKit lets it go.
  static constexpr std::chrono::seconds kTrusted{5};

  AnswerContext() = default;
  AnswerContext(const AnswerContext&) = delete;
  AnswerContext& operator=(const AnswerContext&) = delete;

  // A message arrived as `value`: its context is WebKit's current one.
  void message_arrived(JSCValue* value);
  // Settles `reply` with `text`.
  void answer(WebKitScriptMessageReply* reply, const std::string& text);

 private:
  GObjectPtr<JSCContext> context_;
  std::chrono::steady_clock::time_point used_{};
};

}  // namespace quillora::framework::gtk
