#pragma once

// Every difference between WebKitGTK releases that the backend cares about
// lives here, so the rest of the backend calls one spelling.
//
// The backend needs at least 2.40 (script message handlers with a reply,
// evaluate_javascript, and the method, headers and body of custom-scheme
// requests); older releases are refused at build time rather than
// half-supported. Every file that calls WebKit includes this one.

#include <webkit2/webkit2.h>

#include <string_view>

#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "the GTK backend needs WebKitGTK 2.40 or newer (webkit2gtk-4.1)"
#endif

namespace quillora::framework::gtk::compat {

// Registers `name` as a script message handler whose postMessage returns a
// promise settled by the native reply, in the page's main world.
inline bool register_reply_handler(WebKitUserContentManager* manager, const char* name) {
  return webkit_user_content_manager_register_script_message_handler_with_reply(manager, name, nullptr) != FALSE;
}

// The detailed signal carrying messages of a handler registered above.
inline constexpr const char* kReplySignalPrefix = "script-message-with-reply-received::";

// Runs a script in the page's main world without waiting for it; failures
// are dropped (host events have nobody to report them to).
inline void evaluate_detached(WebKitWebView* view, const char* script) {
  webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Same, with a callback once the script ran, which reads the script's value
// with evaluate_finish.
inline void evaluate(WebKitWebView* view, const char* script, GAsyncReadyCallback done, gpointer data) {
  webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, done, data);
}

// The value of a script run with evaluate (a new reference), or null with
// `error` set.
inline JSCValue* evaluate_finish(GObject* view, GAsyncResult* result, GError** error) {
  return webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error);
}

// Runs `body` as the body of an async function in the page's main world,
// with `arguments` (an a{sv}, its keys the parameters' names; null for
// none), and calls `done` once its value is known: at once for a plain
// value, when it settles for a promise (a page gone or a promise the page
// dropped ends it with an error). Read with call_finish.
inline void call(WebKitWebView* view, std::string_view body, GVariant* arguments, GAsyncReadyCallback done,
                 gpointer data) {
  // WebKit reads the arguments during the call and takes no reference of
  // its own: a floating a{sv} handed over as it is would never be freed.
  if (arguments != nullptr) g_variant_ref_sink(arguments);
  webkit_web_view_call_async_javascript_function(view, body.data(), static_cast<gssize>(body.size()), arguments,
                                                 nullptr, nullptr, nullptr, done, data);
  if (arguments != nullptr) g_variant_unref(arguments);
}

// The value `body` run with call settled with (a new reference), or null
// with `error` set.
inline JSCValue* call_finish(GObject* view, GAsyncResult* result, GError** error) {
  return webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, error);
}

}  // namespace quillora::framework::gtk::compat
