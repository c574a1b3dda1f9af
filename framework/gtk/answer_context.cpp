#include "framework/gtk/answer_context.h"

#include "framework/gtk/ipc_wire.h"
#include "framework/gtk/main_thread.h"

namespace quillora::framework::gtk {

void AnswerContext::message_arrived(JSCValue* value) {
  used_ = std::chrono::steady_clock::now();
  JSCContext* current = jsc_value_get_context(value);
  if (current == context_.get()) return;
  // WebKit has let the previous context go and made this one. Ours may be
  // the last reference to the old one: drop it once the loop is idle, as
  // WebKit drops its own from a timer, never inside the engine's call.
  if (JSCContext* previous = context_.release()) release_when_idle(previous, g_object_unref);
  context_ = GObjectPtr<JSCContext>::retain(current);
}

void AnswerContext::answer(WebKitScriptMessageReply* reply, const std::string& text) {
  const auto now = std::chrono::steady_clock::now();
  if (context_ && now - used_ < kTrusted) {
    auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(context_.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
    // Reading the answer was WebKit's use of its context too.
    used_ = now;
    return;
  }
  const std::string marked = std::string(kLateAnswerMark) + text;
  webkit_script_message_reply_return_error_message(reply, marked.c_str());
}

}  // namespace quillora::framework::gtk
