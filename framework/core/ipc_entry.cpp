#include <map>
#include <string_view>

#include <fmt/format.h>

#include "base/json.h"
#include "base/text.h"
#include "framework/core/app_core.h"
#include "framework/core/request.h"

// A page call as it enters the application: the guard, the framework's own
// window commands, then the application's handler.
namespace quillora::framework::detail {

bool AppCore::framework_command(Request& request) {
  using Action = std::expected<void, std::string> (Backend::*)(WindowId);
  static const std::map<std::string_view, Action> kWindowCommands = {
      {"plugin:window|start_dragging", &Backend::start_dragging},
      {"plugin:window|toggle_maximize", &Backend::toggle_maximize},
      {"plugin:window|internal_toggle_maximize", &Backend::toggle_maximize},
  };
  auto it = kWindowCommands.find(request.command);
  if (it == kWindowCommands.end()) return false;
  auto done = backend_ ? (backend_.get()->*(it->second))(request.window.id())
                       : std::expected<void, std::string>(std::unexpected(std::string(kLoopEnded)));
  if (done) {
    std::move(request.responder).resolve(nullptr);
  } else {
    std::move(request.responder).reject(done.error());
  }
  return true;
}

void AppCore::ipc_call(IpcCall call) {
  auto reply = std::move(call.reply);
  auto record = record_of(call.window);
  if (!record) {
    if (reply) reply(PreparedAnswer{IpcAnswer{false, window_gone_text("")}, {}});
    return;
  }
  if (guard) {
    IpcCheck check{call.command, record->label, record->label, call.origin};
    if (auto allowed = guard(check); !allowed) {
      if (reply) reply(PreparedAnswer{IpcAnswer{false, allowed.error()}, {}});
      return;
    }
  }
  std::weak_ptr<AppCore> weak = weak_from_this();
  AnswerForm form = backend_ ? backend_->answer_form() : AnswerForm{};
  // Whatever settles or drops the responder, on whatever thread, `reply`
  // (which holds the page's reply object) is destroyed on the main thread:
  // after it ran there, or parked by the core when the loop has ended.
  Responder::Deliver deliver = [weak, record, reply = std::move(reply), form = std::move(form)](IpcAnswer answer) mutable {
    if (!reply) return;
    auto core = weak.lock();
    if (!core) {
      abandon([reply = std::move(reply)] {});
      return;
    }
    // Prepared here, on the thread that settled, and moved, not copied: a
    // large answer (a status of 100,000 files, a deck of megabytes) would
    // otherwise be written out, copied and freed on the main thread. The
    // reply is taken out first and goes to the main thread whatever the
    // form does: a form that throws must neither release the page's reply
    // object here nor leave the call unanswered.
    auto to_main = [reply = std::move(reply)](AppCore& core, PreparedAnswer prepared) mutable {
      auto held = std::make_shared<PreparedAnswer>(std::move(prepared));
      (void)core.run_on_main([reply = std::move(reply), held = std::move(held)] { reply(std::move(*held)); });
    };
    PreparedAnswer prepared;
    try {
      prepared = form ? form(std::move(answer)) : PreparedAnswer{std::move(answer), {}};
    } catch (const std::exception& error) {
      prepared = PreparedAnswer{IpcAnswer{false, "the answer could not be written: " + base::decode_lossy(error.what())}, {}};
    } catch (...) {
      prepared = PreparedAnswer{IpcAnswer{false, "the answer could not be written"}, {}};
    }
    // A reply never overtakes what the window's channels were given
    // before it: a page that sees a turn's answer has seen its events. The
    // common case costs one load here: nothing is on its way.
    if (record->channel_messages_out.load(std::memory_order_acquire) == 0) {
      to_main(*core, std::move(prepared));
      return;
    }
    // While it waits, the channels hold it (and they may be held by what
    // the core keeps): it holds the core weakly.
    core->after_channel_messages(
        record, [weak, to_main = std::move(to_main), prepared = std::move(prepared)]() mutable {
          if (auto now = weak.lock()) {
            to_main(*now, std::move(prepared));
          } else {
            abandon([to_main = std::move(to_main)] {});
          }
        });
  };
  Request request{
      .command = call.command,
      .app = AppHandle(shared_from_this()),
      .window = window_of(record),
      .payload = std::move(call.payload),
      .headers = std::move(call.headers),
      .origin = std::move(call.origin),
      .responder = Responder(call.command, std::move(deliver)),
  };
  if (framework_command(request)) return;
  if (command_handler && command_handler(request)) return;
  if (request.responder.pending()) {
    // The name comes from the page: quoted short, however long it was sent.
    std::move(request.responder).reject(fmt::format("Command {} not found", base::clipped(request.command)));
  }
}

}  // namespace quillora::framework::detail
