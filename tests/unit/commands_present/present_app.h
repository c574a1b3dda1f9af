#pragma once

// An application over the headless backend with what presenting needs: the
// application state, the runtime, the present commands behind the real
// dispatcher, and the presentation part of the shell's window-event
// handler. A small scripted window manager reports each completed
// fullscreen change with a resize, as the windowing layer does.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "app/desktop.h"
#include "app/ipc/dispatch.h"
#include "app/runtime.h"
#include "commands_present/lifecycle.h"
#include "commands_present/register.h"
#include "commands_present/services.h"
#include "framework/headless/harness.h"
#include "present/session.h"

namespace quillora::commands_present::testing {

using namespace std::chrono_literals;
using framework::AppBuilder;
using framework::AppConfig;
using framework::AppHandle;
using framework::IpcAnswer;
using framework::Monitor;
using framework::Window;
using framework::WindowUrl;
using framework::headless::Harness;
using framework::headless::PendingCall;

// Three displays side by side: a primary 1440x900 panel at scale 2 with a
// 25-point bar, a 1920x1080 display at (1440, 0) and a 1280x1024 one at
// (3360, 0).
inline const Monitor kPrimary{"eDP-1", {{0, 0}, {1440, 900}}, {{0, 25}, {1440, 875}}, 2, true, true};
inline const Monitor kBig{"HDMI-1", {{1440, 0}, {1920, 1080}}, {{1440, 0}, {1920, 1040}}, 1, false, false};
inline const Monitor kSide{"DP-1", {{3360, 0}, {1280, 1024}}, {{3360, 0}, {1280, 1000}}, 1, false, false};

inline constexpr const char* kDeckPage = "http://127.0.0.1:4100/";
inline constexpr const char* kConsolePage = "http://127.0.0.1:4100/presenter";

inline std::shared_ptr<const app::CommandBodies> present_bodies() {
  auto bodies = std::make_shared<app::CommandBodies>();
  auto installed = register_commands(*bodies);
  EXPECT_TRUE(installed) << installed.error();
  return bodies;
}

class PresentApp : public ::testing::Test {
 protected:
  // Long enough that only the window manager's report ends the wait for
  // fullscreen, however busy the machine: a test of a fullscreen that never
  // comes passes a short one.
  static constexpr std::chrono::milliseconds kReportedInTime = 30s;

  explicit PresentApp(std::chrono::milliseconds fullscreen_limit = kReportedInTime)
      : runtime_(std::make_shared<base::Runtime>(base::Runtime::Options{.workers = 4})), harness_(builder()) {
    harness_.start();
    app().emplace<app::Desktop>(std::unexpected(std::string("no launcher in tests")), recent::RecentList{}, std::nullopt,
                           std::nullopt, nullptr, nullptr);
    app().manage(app::AppRuntime{runtime_});
    app().manage(Services{fullscreen_limit, native::Waits{.poll = 5ms, .after_ask = 5ms}});
    harness_.backend().set_monitors({kPrimary, kBig, kSide});
  }

  ~PresentApp() override {
    // Let every presentation task end before the application goes away.
    runtime_->shutdown();
  }

  AppHandle app() const { return harness_.app(); }
  app::Desktop& desktop() const { return app().state<app::Desktop>(); }

  Window open(const std::string& label, WindowUrl url = WindowUrl::external(kDeckPage),
              framework::Position at = {100, 100}, framework::Size size = {800, 600}) {
    auto window = app().create_window({.label = label, .url = url, .inner_size = size});
    EXPECT_TRUE(window) << window.error();
    EXPECT_TRUE(window->set_position(at));
    seen_[label] = false;
    return *window;
  }

  framework::headless::WindowState state(const std::string& label) const {
    auto found = harness_.backend().window_state(label);
    EXPECT_TRUE(found) << label;
    return found.value_or(framework::headless::WindowState{});
  }

  // Pumps, reporting fullscreen changes, until `done`.
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    return harness_.run_until(
        [&] {
          report_fullscreen_changes();
          return done();
        },
        limit);
  }

  IpcAnswer call(const std::string& label, const std::string& command, nlohmann::json args = nlohmann::json::object(),
                 framework::Headers headers = {}) {
    PendingCall pending = harness_.invoke(label, command, std::move(args), std::move(headers));
    EXPECT_TRUE(wait([&] { return pending.settled(); })) << command << " never answered";
    return pending.answer();
  }

  PendingCall start_call(const std::string& label, const std::string& command, nlohmann::json args) {
    return harness_.invoke(label, command, std::move(args));
  }

  std::optional<present::session::Presenting> record(const std::string& label) const {
    return desktop().presenting.with([&](const auto& table) -> std::optional<present::session::Presenting> {
      auto it = table.find(label);
      if (it == table.end()) return std::nullopt;
      return it->second;
    });
  }

  // Waits until no presentation task holds the window's lock.
  void settle(const std::string& label) {
    auto lock = lifecycle::present_lock(desktop(), label);
    auto free = std::make_shared<std::atomic<bool>>(false);
    lock->lock([free](base::AsyncLock::Guard) { *free = true; });
    EXPECT_TRUE(wait([&] { return free->load(); }));
    harness_.pump();
  }

  bool has_eval(const std::string& label, std::string_view script) const {
    for (const auto& eval : harness_.backend().evals(label)) {
      if (eval == script) return true;
    }
    return false;
  }

  // The window manager: each change of a window's fullscreen flag is
  // answered with a resize. With `refuse_fullscreen` it turns every
  // request for fullscreen down, silently.
  void report_fullscreen_changes() {
    for (const auto& window : app().windows()) {
      auto current = harness_.backend().window_state(window.label());
      if (!current) continue;
      if (refuse_fullscreen_ && current->fullscreen) {
        harness_.backend().edit_window(window.label(), [](auto& s) { s.fullscreen = false; });
        continue;
      }
      auto [it, inserted] = seen_.try_emplace(window.label(), current->fullscreen);
      if (!inserted && it->second != current->fullscreen) {
        it->second = current->fullscreen;
        harness_.fire_window_event(window.label(), framework::Resized{current->size});
      }
    }
  }

  // The user leaves fullscreen with the window's own control.
  void user_leaves_fullscreen(const std::string& label) {
    harness_.backend().edit_window(label, [](auto& s) { s.fullscreen = false; });
    report_fullscreen_changes();
  }

  AppBuilder builder() {
    AppBuilder out(AppConfig{"com.example.test", "Test", "1.0", std::nullopt});
    out.invoke_handler(app::command_handler(present_bodies(), runtime_));
    out.on_window_event([this](const Window& window, framework::WindowEvent& event) { window_event(window, event); });
    return out;
  }

  // What the shell's handler does for presentations.
  void window_event(const Window& window, framework::WindowEvent& event) {
    const std::string label = window.label();
    auto answer = [&] {
      const bool quitting = desktop().quitting.load();
      return desktop().presenting.with(
          [&](const auto& table) { return present::session::closing(label, table, quitting); });
    };
    if (std::holds_alternative<framework::Resized>(event)) {
      lifecycle::resized(window);
    } else if (auto* close = std::get_if<framework::CloseRequested>(&event)) {
      auto closing = answer();
      if (auto* console = std::get_if<present::session::ConsoleOf>(&closing)) {
        lifecycle::stop(app(), console->owner);
      } else if (std::holds_alternative<present::session::PresentingWindow>(closing)) {
        close->prevent_close();
        lifecycle::stop(app(), label);
      }
    } else if (std::holds_alternative<framework::Destroyed>(event)) {
      auto closing = answer();
      if (auto* console = std::get_if<present::session::ConsoleOf>(&closing)) lifecycle::stop(app(), console->owner);
      desktop().pdf_targets.with([&](auto& targets) {
        std::erase_if(targets, [&](const auto& entry) { return entry.second.label == label; });
      });
      desktop().present_locks.with([&](auto& locks) { locks.erase(label); });
      auto taken = desktop().presenting.with([&](auto& table) {
        auto node = table.extract(label);
        return node.empty() ? std::optional<present::session::Presenting>{} : std::optional(node.mapped());
      });
      if (taken && taken->console) {
        if (auto console = app().window(*taken->console)) (void)console->destroy();
      }
    }
  }

  std::shared_ptr<base::Runtime> runtime_;
  Harness harness_;
  std::map<std::string, bool> seen_;
  bool refuse_fullscreen_ = false;
};

}  // namespace quillora::commands_present::testing
