/*
 * Checks that focus changes, heartbeats, page loads and the end of a window reach the watchdog's
 * record of that window. One table of steps is applied to a single window, and the record is
 * compared after each step, so a row depends on the state left by the rows before it. The watchdog
 * belongs to a process-wide sink, which is started before the shell.
 */
#include <gmock/gmock.h>

#include "diagnostics/diagnostics.h"
#include "shell_fixture.h"

namespace quillora::test {
namespace {

// The process-wide sink starts once per process; its home lives as long as
// the process, so later tests of this run write into it harmlessly.
diagnostics::Diagnostics& started_sink() {
  static TempHome home;
  // The lambda runs on the first call only; later calls get the same sink back.
  static diagnostics::Diagnostics* sink = [] {
    diagnostics::StartOptions options;
    options.environment = home.environment();
    options.os_version_source = home.write_file("os-release", "VERSION_ID=\"12\"\n");
    diagnostics::start(options);
    return diagnostics::current();
  }();
  EXPECT_NE(sink, nullptr);
  return *sink;
}

enum class Step { Focus, Blur, Beat, PageLoad, Destroy };

// The watch of "document-1" after each step, the steps applied in turn.
struct WatchRow {
  Step step;
  // When this is false the other fields are not compared, so the Destroy row leaves them out.
  bool exists;
  bool focused = false;
  bool active = false;
  bool beaten = false;
};

class DiagnosticsHooks : public ShellTest {};

TEST_F(DiagnosticsHooks, WindowEventsChangeTheWatch) {
  auto& sink = started_sink();
  start();
  open_window("document-1");
  harness_.pump();

  // Focus alone does not make the watch active, a beat does. Blur clears only the focus, and a
  // page load clears active but keeps the earlier beat.
  const std::vector<WatchRow> rows = {
      {Step::Focus, true, true, false, false},  {Step::Beat, true, true, true, true},
      {Step::Blur, true, false, true, true},    {Step::Focus, true, true, true, true},
      {Step::PageLoad, true, true, false, true}, {Step::Beat, true, true, true, true},
      {Step::Destroy, false},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const WatchRow& row = rows[i];
    SCOPED_TRACE(::testing::Message() << "step " << i);
    switch (row.step) {
      case Step::Focus: harness_.fire_window_event("document-1", framework::Focused{true}); break;
      case Step::Blur: harness_.fire_window_event("document-1", framework::Focused{false}); break;
      case Step::Beat: {
        auto call = harness_.invoke("document-1", "diagnostics_heartbeat",
                                    nlohmann::json{{"beat", {{"active", true}, {"crumbs", nlohmann::json::array()}}}});
        // The command is answered asynchronously, so its answer is read only once it has settled.
        ASSERT_TRUE(wait([&] { return call.settled(); }));
        ASSERT_TRUE(call.answer().ok) << call.answer().value.dump();
        break;
      }
      case Step::PageLoad:
        harness_.fire_page_load("document-1", framework::PageLoadPhase::Started, "http://127.0.0.1:41000/");
        break;
      case Step::Destroy: ASSERT_TRUE(app().window("document-1")->destroy().has_value()); break;
    }
    harness_.pump();
    sink.with_watchdog([&](diagnostics::watchdog::Watchdog& dog) {
      const auto* watch = dog.find("document-1");
      // An assertion that fails here leaves only the lambda, and the loop goes on with the next
      // step.
      ASSERT_EQ(watch != nullptr, row.exists);
      if (!watch) return;
      EXPECT_EQ(watch->focused, row.focused);
      EXPECT_EQ(watch->active, row.active);
      EXPECT_EQ(watch->last_beat.has_value(), row.beaten);
    });
  }
}

}  // namespace
}  // namespace quillora::test
