#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/runtime.h"
#include "framework/core/request.h"

// A tiny command dispatcher for end-to-end runs. It answers a handful of the
// application's command names (so the real capability table lets them
// through) with bodies that only report what they received:
//   terminal_resize  now   id u32, columns u16, rows u16 -> the three values,
//                          whether it ran on the main thread, the calling
//                          window's label
//   present          task  url string opt. -> builds and shows the window
//                          "document-1" on that page; its label
//   terminal_spawn   task  columns u16, rows u16, events channel -> sends
//                          {"seq": 0..count-1} then {"done": true}; 4242
//   write_pdf        task  raw body + "x-vexa-ticket" -> size, ticket, bytes,
//                          the calling window's label
//   choose_pdf       task  name string -> the save dialog's path or null
//   list_displays    now   -> the monitors
//   desktop_window_ready now view string -> shows and focuses the window;
//                          {"wasVisible", "visible", "sizeHidden", "sizeShown"}
//   diagnostics_report  now report json -> appended to the results file;
//                          a report with "final": true ends the run
// Every other name is left to the framework ("Command {} not found").
// A call to one of them with the header "x-test-settle-after-ms: N" is run
// on a worker N ms later, as a slow command would be answered.
namespace quillora::e2e {

// Appends `record` as one JSON line to `path`.
void append_record(const std::filesystem::path& path, const nlohmann::json& record);

inline constexpr std::string_view kSettleAfterHeader = "x-test-settle-after-ms";

struct DispatcherOptions {
  std::optional<std::filesystem::path> results;
  int channel_messages = 50;
  // Appends {"reached": command, "window": label, "ticket": x-vexa-ticket}
  // for every call that gets past the framework to the dispatcher.
  bool log_calls = false;
  // Runs after desktop_window_ready has shown the window.
  std::function<void(const framework::Window&)> on_ready;
  // Runs after a diagnostics report was recorded.
  std::function<void(const framework::Window&, const nlohmann::json&)> on_report;
};

class TestDispatcher {
 public:
  explicit TestDispatcher(DispatcherOptions options);
  bool operator()(framework::Request& request);

  struct Shared;

 private:
  static bool dispatch(Shared& shared, framework::Request& request);
  std::shared_ptr<Shared> shared_;
};

}  // namespace quillora::e2e
