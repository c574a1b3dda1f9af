#include <memory>
#include <string>
#include <utility>

#include "base/json_serde.h"
#include "framework/gtk/channel_script.h"
#include "framework/gtk/compat.h"
#include "framework/gtk/gtk_backend.h"
#include "framework/gtk/ipc_wire.h"
#include "framework/gtk/main_thread_ref.h"
#include "framework/gtk/native_window.h"
#include "framework/gtk/startup_trace.h"
#include "framework/gtk/web_requests.h"

// A window's side of the page bridge: the calls its page posts or sends as
// raw requests, and the channel messages it hands the page.
namespace quillora::framework::gtk {
namespace {

using ReplyRef = MainThreadRef<WebKitScriptMessageReply, webkit_script_message_reply_ref,
                               webkit_script_message_reply_unref>;
using SchemeRequestRef =
    MainThreadRef<WebKitURISchemeRequest, gobject_ref<WebKitURISchemeRequest>, gobject_unref<WebKitURISchemeRequest>>;

}  // namespace

void NativeWindow::send_channel_messages(const std::string& channel_id,
                                         std::span<const ChannelMessage> messages,
                                         std::function<void()> settled) {
  struct Pending {
    GtkBackend* backend;
    // The backend may be gone by the time WebKit ends the call (it ends
    // calls of a view it is still tearing down).
    std::weak_ptr<int> alive;
    WindowId window;
    std::string channel;
    std::function<void()> settled;
  };
  // Called rather than evaluated: a listener that answers with a promise
  // (the page takes the message in at its own pace) holds the delivery,
  // and with it the channel's next one, until the promise settles. Plain
  // listeners finish it as the script returns, as an evaluation would.
  // The function never changes and the batch is its argument: a script
  // with the batch inside would be a new source for the engine to compile
  // at every delivery.
  auto* pending = new Pending{&backend_, backend_.alive(), id_, channel_id, std::move(settled)};
  compat::call(
      view(), channel_delivery_body(), channel_delivery_arguments(channel_id, channel_delivery_batch(messages)),
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* raw_error = nullptr;
        GObjectPtr<JSCValue> value = GObjectPtr<JSCValue>::adopt(compat::call_finish(source, result, &raw_error));
        GErrorPtr error(raw_error);
        // Nothing to tell: the channels went with the backend, and the
        // core's next delivery would go through it.
        if (pending->alive.expired()) return;
        // WebKit read the result in its context: a use of it, as a message is.
        if (value) pending->backend->answers().context_used(value.get());
        const bool delivered = value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get());
        // The view outlives its window object only while WebKit finishes
        // this call; the backend checks that the window still exists.
        if (!delivered) pending->backend->channel_gone(pending->window, pending->channel);
        if (pending->settled) pending->settled();
      },
      pending);
}

Origin NativeWindow::origin() const { return origin_for_url(current_url()); }

void NativeWindow::posted_message(JSCValue* value, WebKitScriptMessageReply* raw_reply) {
  // Only the reply is kept past this handler, never the value: its context
  // is WebKit's, and the backend's answers follow it (AnswerContext).
  backend_.answers().context_used(value);
  auto reply = std::make_shared<ReplyRef>(backend_.main_thread(), raw_reply);
  auto settle = [reply, backend = &backend_, alive = backend_.alive()](const PreparedAnswer& prepared) {
    if (alive.expired()) return;  // the backend, and every page with it, is gone
    backend->answers().answer(reply->get(), answer_text(prepared));
  };
  auto answer = [settle](IpcAnswer refused) { settle(PreparedAnswer{std::move(refused), {}}); };
  if (!jsc_value_is_string(value)) {
    answer(IpcAnswer{false, "malformed IPC message: not a string"});
    return;
  }
  GCharPtr text(jsc_value_to_string(value));
  // Before anything else: a frame without the secret gets nothing, nor
  // does a page the window did not mean to follow.
  auto sealed = unseal_posted(text.get(), loads_.foreign_page() ? std::string_view() : secret_);
  if (!sealed) {
    answer(IpcAnswer{false, sealed.error()});
    return;
  }
  auto message = parse_posted_message(*sealed);
  if (!message) {
    answer(IpcAnswer{false, message.error()});
    return;
  }
  if (auto* removed = std::get_if<ChannelRemoved>(&*message)) {
    answer(IpcAnswer{true, nullptr});
    backend_.host().channel_dropped(id_, std::move(removed->id));
    return;
  }
  auto& call = std::get<PostedCall>(*message);
  // The name comes from the page: quoted short, however long it was sent.
  if (!shown_once_) trace_startup("call", label_ + " " + base::clipped(call.command));
  backend_.host().ipc_call(IpcCall{
      .command = std::move(call.command),
      .window = id_,
      .origin = origin(),
      .payload = std::move(call.payload),
      .headers = std::move(call.headers),
      .reply = std::move(settle),
  });
}

void NativeWindow::raw_call(WebKitURISchemeRequest* request) {
  const std::string page_origin = origin_of_page(current_url());
  auto read = read_raw_call(request, current_url(), loads_.foreign_page() ? std::string_view() : secret_);
  if (!read) {
    finish_raw_call(request, page_origin, PreparedAnswer{IpcAnswer{false, read.error()}, {}});
    return;
  }
  auto held = std::make_shared<SchemeRequestRef>(backend_.main_thread(), request);
  backend_.host().ipc_call(IpcCall{
      .command = std::move(read->command),
      .window = id_,
      .origin = origin(),
      .payload = std::move(read->body),
      .headers = std::move(read->headers),
      .reply = [held, page_origin](const PreparedAnswer& answer) { finish_raw_call(held->get(), page_origin, answer); },
  });
}

void NativeWindow::preflight(WebKitURISchemeRequest* request) { finish_preflight(request, origin_of_page(current_url())); }

gboolean NativeWindow::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                         gpointer self) {
  static_cast<NativeWindow*>(self)->posted_message(value, reply);
  return TRUE;
}

}  // namespace quillora::framework::gtk
