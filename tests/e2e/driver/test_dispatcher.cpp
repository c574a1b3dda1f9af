/*
 * Turns a page's command into an answer that shows what reached the host. A call enters through
 * operator(), which logs it if asked to and then either runs dispatch() at once or, when the pause
 * header is valid, moves the request to a worker that runs it later. dispatch() answers the quick
 * commands in place and moves the request into a runtime task for the others. Options, runtime and
 * the results lock live in one Shared. A responder is used up by its one answer, so a body returns
 * right after rejecting.
 */
#include "tests/e2e/driver/test_dispatcher.h"

#include <cstdio>
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <fstream>
#include <mutex>
#include <utility>

#include "base/json.h"
#include "framework/core/args.h"

namespace quillora::e2e {

using framework::ArgsReader;
using framework::Request;
using nlohmann::ordered_json;

void append_record(const std::filesystem::path& path, const nlohmann::json& record) {
  // Opened and closed within each call, so a finished record has left the stream's buffer when the
  // function returns and another process can read it.
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << base::dump_lossy(record) << '\n';
}

// Held through a shared_ptr, so copies of the dispatcher use the same runtime and the same lock.
struct TestDispatcher::Shared {
  DispatcherOptions options;
  base::Runtime runtime;
  std::mutex results_mutex;

  void record(const nlohmann::json& report) {
    // Without a results path the record is dropped, and callers need not check for one.
    if (!options.results) return;
    // Delayed calls record from workers while others record from the calling thread; the lock
    // keeps one JSON line from landing inside another.
    std::lock_guard lock(results_mutex);
    append_record(*options.results, report);
  }
};

namespace {

// Rejects with the first failed argument, as the real dispatcher does.
template <typename T>
bool take(const std::expected<T, std::string>& value, Request& request) {
  if (value) return true;
  // This uses up the responder: after false the caller must return without answering again.
  std::move(request.responder).reject(value.error());
  return false;
}

void terminal_resize(Request& request) {
  // Arguments are read and checked one by one, so a call lacking both "id" and "rows" is rejected
  // for "id".
  ArgsReader args(request.command, request.payload, &request.window);
  auto id = args.value<std::uint32_t>("id");
  if (!take(id, request)) return;
  auto columns = args.value<std::uint16_t>("columns");
  if (!take(columns, request)) return;
  auto rows = args.value<std::uint16_t>("rows");
  if (!take(rows, request)) return;
  ordered_json answer = ordered_json::object();
  answer["id"] = *id;
  answer["columns"] = *columns;
  answer["rows"] = *rows;
  answer["mainThread"] = request.app.on_main_thread();
  answer["window"] = request.window.label();
  std::move(request.responder).resolve(std::move(answer));
}

// Builds a second window from a worker thread, on the given page.
void present(Request request) {
  ArgsReader args(request.command, request.payload, &request.window);
  auto url = args.optional<std::string>("url");
  if (!take(url, request)) return;
  // A missing url passes take(), since the outer expected holds an empty optional; only this check
  // stops the double dereference below.
  if (!*url) {
    std::move(request.responder).reject("no url");
    return;
  }
  framework::WindowOptions options;
  options.label = "document-1";
  options.url = framework::WindowUrl::external(**url);
  options.title = "Second";
  options.inner_size = {640, 480};
  auto window = request.app.create_window(std::move(options));
  if (!window) {
    std::move(request.responder).reject(window.error());
    return;
  }
  (void)window->show();
  std::move(request.responder).resolve(window->label());
}

// Columns and rows are only validated here. A count of 50 sends seq 0 to 49 and then the done
// message; a count of 0 sends the done message alone.
void terminal_spawn(Request request, int count) {
  ArgsReader args(request.command, request.payload, &request.window);
  auto columns = args.value<std::uint16_t>("columns");
  if (!take(columns, request)) return;
  auto rows = args.value<std::uint16_t>("rows");
  if (!take(rows, request)) return;
  auto events = args.channel("events");
  if (!take(events, request)) return;
  for (int seq = 0; seq < count; ++seq) {
    ordered_json message = ordered_json::object();
    message["seq"] = seq;
    message["mainThread"] = request.app.on_main_thread();
    // The first failed send ends the run: the call is rejected and no done message follows.
    if (auto sent = events->send(std::move(message)); !sent) {
      std::move(request.responder).reject("channel closed: " + sent.error());
      return;
    }
  }
  (void)events->send(ordered_json{{"done", true}});
  std::move(request.responder).resolve(4242);
}

void write_pdf(Request request) {
  // Null when the payload holds something other than raw bytes, such as JSON arguments. The
  // pointer looks into request.payload, so the request must outlive its use.
  const auto* body = std::get_if<framework::Bytes>(&request.payload);
  if (body == nullptr) {
    std::move(request.responder).reject("expected a raw body");
    return;
  }
  ordered_json answer = ordered_json::object();
  answer["size"] = body->size();
  // A missing header and an empty one both come out as "".
  answer["ticket"] = std::string(request.headers.get("x-vexa-ticket").value_or(""));
  answer["bytes"] = *body;
  answer["window"] = request.window.label();
  std::move(request.responder).resolve(std::move(answer));
}

void choose_pdf(Request request) {
  ArgsReader args(request.command, request.payload, &request.window);
  auto name = args.value<std::string>("name");
  if (!take(name, request)) return;
  framework::FileDialog dialog;
  dialog.title = "Export PDF";
  dialog.filters.push_back({"PDF", {"pdf"}});
  dialog.file_name = *name;
  dialog.parent = request.window.label();
  // Holds its thread until the dialog is answered, which is why dispatch() starts this body with
  // spawn_blocking.
  auto picked = framework::blocking_save_file(request.app.dialogs(), std::move(dialog));
  // No chosen path is an ordinary answer, null, and not a rejection.
  std::move(request.responder).resolve(picked ? ordered_json(picked->string()) : ordered_json(nullptr));
}

void list_displays(Request& request) {
  auto monitors = request.app.monitors();
  if (!monitors) {
    std::move(request.responder).reject(monitors.error());
    return;
  }
  ordered_json list = ordered_json::array();
  for (const auto& monitor : *monitors) {
    list.push_back({{"name", monitor.name},
                    {"width", monitor.frame.size.width},
                    {"height", monitor.frame.size.height},
                    {"scaleFactor", monitor.scale_factor},
                    {"primary", monitor.primary}});
  }
  std::move(request.responder).resolve(std::move(list));
}

}  // namespace

TestDispatcher::TestDispatcher(DispatcherOptions options) : shared_(std::make_shared<Shared>()) {
  shared_->options = std::move(options);
}

namespace {

// The pause a call asks to be answered after, in milliseconds.
std::optional<std::chrono::milliseconds> settle_after(const framework::Headers& headers) {
  // The whole text must be a decimal number that fits 32 bits: "250" gives 250 ms, while "", "-5",
  // "250ms" and "4294967296" count as no pause. "0" is valid and still sends the call through a
  // worker.
  const auto text = headers.get(kSettleAfterHeader);
  if (!text) return std::nullopt;
  std::uint32_t ms = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), ms);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

// Must list the same names as the branches of dispatch(). A delayed call is claimed before
// dispatch() runs, so a name missing here would be turned away only when it carries the pause
// header.
bool handles(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kNames = {
      "terminal_resize", "list_displays", "desktop_window_ready", "diagnostics_report",
      "terminal_spawn",  "present",       "write_pdf",            "choose_pdf"};
  return std::ranges::find(kNames, name) != kNames.end();
}

}  // namespace

// True means the request was taken, even if its answer comes later or is a rejection; false leaves
// it intact for the caller.
bool TestDispatcher::operator()(Request& request) {
  // Logged before the name is looked up, so unknown commands are recorded too.
  if (shared_->options.log_calls) {
    shared_->record({{"reached", request.command},
                     {"window", request.window.label()},
                     {"ticket", std::string(request.headers.get("x-vexa-ticket").value_or(""))}});
  }
  const auto after = settle_after(request.headers);
  if (!after) return dispatch(*shared_, request);
  // Has to come before the move below, because a refused request must still be whole.
  if (!handles(request.command)) return false;
  // Like a slow command: the answer comes from a worker after the pause.
  // The runtime waits for its tasks as it goes, so they may borrow it.
  (void)shared_->runtime.spawn_blocking([shared = shared_.get(), request = std::move(request), after = *after]() mutable {
    if (!base::sleep_for(after, shared->runtime.stop_token())) return;  // dropped: the call is rejected
    (void)dispatch(*shared, request);
  });
  return true;
}

bool TestDispatcher::dispatch(Shared& shared, Request& request) {
  // A reference into the request, so it must not be read once a branch has moved the request into
  // a task.
  const std::string& name = request.command;
  if (name == "terminal_resize") {
    terminal_resize(request);
  } else if (name == "list_displays") {
    list_displays(request);
  } else if (name == "desktop_window_ready") {
    ArgsReader args(request.command, request.payload, &request.window);
    auto view = args.value<std::string>("view");
    if (!take(view, request)) return true;
    // A failed query counts as visible here and as hidden after show(), so it cannot pass for a
    // window that went from hidden to shown.
    const bool was_visible = request.window.is_visible().value_or(true);
    const auto hidden_size = request.window.inner_size();
    (void)request.window.show();
    (void)request.window.focus();
    ordered_json answer = ordered_json::object();
    answer["wasVisible"] = was_visible;
    answer["visible"] = request.window.is_visible().value_or(false);
    const auto shown_size = request.window.inner_size();
    // Both sizes or neither: one failed query leaves both keys out of the answer.
    if (hidden_size && shown_size) {
      answer["sizeHidden"] = {hidden_size->width, hidden_size->height};
      answer["sizeShown"] = {shown_size->width, shown_size->height};
    }
    std::move(request.responder).resolve(std::move(answer));
    // Only the responder was moved from, so the window can still be handed to the callback.
    if (shared.options.on_ready) shared.options.on_ready(request.window);
  } else if (name == "diagnostics_report") {
    ArgsReader args(request.command, request.payload, &request.window);
    auto report = args.json("report");
    if (!take(report, request)) return true;
    // Written before the answer, the callback and the exit, so the last report is recorded before
    // the run is told to end.
    shared.record(*report);
    std::move(request.responder).resolve(nullptr);
    if (shared.options.on_report) shared.options.on_report(request.window, *report);
    // value() throws on anything but an object, hence the check first; a report that is an array
    // or a string never ends the run.
    if (report->is_object() && report->value("final", false)) request.app.exit(0);
  } else if (name == "terminal_spawn") {
    (void)shared.runtime.spawn([request = std::move(request), own = &shared]() mutable {
      terminal_spawn(std::move(request), own->options.channel_messages);
    });
  } else if (name == "present") {
    (void)shared.runtime.spawn([request = std::move(request)]() mutable { present(std::move(request)); });
  } else if (name == "write_pdf") {
    (void)shared.runtime.spawn([request = std::move(request)]() mutable { write_pdf(std::move(request)); });
  } else if (name == "choose_pdf") {
    (void)shared.runtime.spawn_blocking([request = std::move(request)]() mutable { choose_pdf(std::move(request)); });
  } else {
    // No branch touched the request, so it can still be answered elsewhere.
    return false;
  }
  return true;
}

}  // namespace quillora::e2e
