#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/desktop.h"
#include "app/ipc/dispatch.h"
#include "app/runtime.h"
#include "app/timings.h"
#include "base/process.h"
#include "base/runtime.h"
#include "framework/headless/harness.h"
#include "session/session.h"
#include "shell/register.h"
#include "shell/desktop_events.h"
#include "shell/desktop_lifecycle/desktop_lifecycle.h"
#include "shell/command_modules.h"
#include "support/temp_home.h"

namespace quillora::test {

using namespace std::chrono_literals;

// The shell as start-up wires it, over the headless backend, with short
// hand-over times and a temporary home. The reveal fallback stays long: on a
// busy machine a test must not see it fire unless it asks for it.
class ShellTest : public ::testing::Test {
 protected:
  static constexpr app::Timings kShortTimings{
      .start_screen = 10ms, .reveal_fallback = 120s, .page_hand_over = 20ms, .session_stop_delay = 10ms};
  // As short, but a save's bound so long that only the page's words end the
  // wait for it, however slowly the machine runs.
  static constexpr app::Timings kPageEndsTheSave{.start_screen = 10ms,
                                                 .reveal_fallback = 120s,
                                                 .page_hand_over = 20ms,
                                                 .save_wait = 120s,
                                                 .session_stop_delay = 10ms};

  explicit ShellTest(std::vector<std::string> arguments = {"quillora"}, app::Timings timings = kShortTimings)
      : arguments_(std::move(arguments)), timings_(timings), harness_(builder()) {
    // Start-up clears leftovers from the temporary folder: the test's own.
    environment_.set("TMPDIR", home_.make_dir("tmpdir", 0700).string());
  }
  // Tasks still running (a presentation ending) end while the application
  // exists, as at the application's own exit.
  ~ShellTest() override { runtime_->shutdown(); }

  framework::AppBuilder builder() {
    framework::AppBuilder builder({.identifier = "com.quillora.desktop",
                                   .product_name = "Quillora",
                                   .version = "0.1.0",
                                   .home = home_.home()});
    builder.emplace<app::PendingOpens>();
    builder.emplace<app::MenuState>();
    builder.manage(timings_);
    builder.manage(app::AppRuntime{runtime_});
    auto bodies = std::make_shared<app::CommandBodies>();
    EXPECT_TRUE(shell::register_all_commands(*bodies).has_value());
    builder.invoke_handler(app::command_handler(bodies, runtime_));
    builder.on_page_load(shell::desktop_events::page_load);
    builder.on_window_event(shell::desktop_lifecycle::window_event);
    builder.on_menu_event(shell::desktop_lifecycle::menu_event);
    builder.setup([this](framework::AppHandle& app) {
      base::Context context;
      context.environment = environment_;
      context.tools.default_checkout = home_.root().string();
      return shell::desktop_lifecycle::setup(app, {arguments_, context});
    });
    return builder;
  }

  void start() {
    harness_.start([](framework::AppHandle& app, framework::RunEvent& event) {
      shell::desktop_events::on_run_event(app, event);
    });
  }

  // Starts, then waits until "main" has left its start screen for its home
  // page. That navigation comes from a timer: a test that sets the address
  // of "main" itself must not have it overwritten later.
  void start_past_start_screen() {
    start();
    ASSERT_TRUE(wait([&] { return url("main").find("start=home") != std::string::npos; }))
        << "main still shows " << url("main");
  }

  framework::AppHandle app() const { return harness_.app(); }
  app::Desktop& desktop() const { return app().state<app::Desktop>(); }
  framework::headless::HeadlessBackend& backend() const { return harness_.backend(); }

  // What the page was sent so far (queued work delivered first).
  std::vector<std::string> evals(std::string_view label) {
    harness_.pump();
    return backend().evals(label);
  }
  bool evaluated(std::string_view label, std::string_view script) {
    auto all = evals(label);
    return std::ranges::find(all, script) != all.end();
  }
  bool visible(std::string_view label) const {
    auto state = backend().window_state(label);
    return state && state->alive && state->visible;
  }
  bool alive(std::string_view label) const {
    auto state = backend().window_state(label);
    return state && state->alive;
  }
  std::string url(std::string_view label) const {
    auto state = backend().window_state(label);
    return state ? state->url : std::string();
  }

  // A plain window as the shell would build it, not revealed yet.
  void open_window(const std::string& label) {
    framework::WindowOptions options;
    options.label = label;
    options.url = framework::WindowUrl::external("http://127.0.0.1:41000/");
    ASSERT_TRUE(app().create_window(options).has_value());
  }

  // The page of `label` says what becomes of its edits ("settled",
  // "saving" or "keep"), or answers "pagehide" ("nothing-to-save",
  // "saving" with the text it writes, "saved", "failed").
  void page_says(std::string_view label, const char* state, std::optional<std::string> content = std::nullopt) {
    nlohmann::json args{{"state", state}};
    if (content) args["content"] = *content;
    auto call = harness_.invoke(label, "desktop_hand_over", args);
    harness_.pump();
    ASSERT_TRUE(call.settled());
    ASSERT_TRUE(call.answer().ok);
  }

  void focus(std::string_view label) {
    backend().edit_window(label, [](framework::headless::WindowState& w) { w.focused = true; });
  }

  bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    return harness_.run_until(done, limit);
  }

  TempHome home_;
  base::Environment environment_ = home_.environment();
  std::vector<std::string> arguments_;
  app::Timings timings_;
  std::shared_ptr<base::Runtime> runtime_ = std::make_shared<base::Runtime>();
  framework::headless::Harness harness_;
};

// The application started with a page hand-over that lasts until the test
// ends it with the application's stop (the page of "main" answers
// "pagehide" and never does), so that what the test sends or looks at comes
// provably while the hand-over runs.
class HeldHandOverTest : public ShellTest {
 protected:
  HeldHandOverTest() : ShellTest({"quillora"}, kPageEndsTheSave) {}

  void SetUp() override {
    start();
    app().emplace<app::AppStop>();
    page_says("main", "settled");
  }
};

// A host that ends when its input closes, like a session host.
inline session::Session polite_host(const std::string& document) {
  base::Command command("/bin/sh", {"-c", "cat >/dev/null"});
  command.in = base::Stdio::pipe();
  command.out = base::Stdio::null();
  command.err = base::Stdio::null();
  auto child = base::spawn(command);
  EXPECT_TRUE(child.has_value());
  base::UniqueFd input = child->take_stdin();
  return session::Session(document, "http://127.0.0.1:41000/", std::move(*child), std::move(input));
}

}  // namespace quillora::test
