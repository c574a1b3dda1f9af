#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/app.h"
#include "framework/headless/backend.h"

// Drives an application over the headless backend from a test. The test's
// thread is the main thread: every fire_* call delivers its event right away
// (as the backend would from its loop) and pump() runs the queued work.
namespace quillora::framework::headless {

// A page call as the page sees it: pending until settled.
class PendingCall {
 public:
  [[nodiscard]] bool settled() const;
  [[nodiscard]] int times_settled() const;
  // The answer; only when settled.
  [[nodiscard]] IpcAnswer answer() const;
  // The page's form of the answer, when the backend prepares one.
  [[nodiscard]] std::string page_form() const;
  // The channel messages the calling window's page had received, on all
  // its channels, when the answer came; only when settled.
  [[nodiscard]] std::size_t messages_before_answer() const;

 private:
  friend class Harness;
  struct State;
  std::shared_ptr<State> state_{};
};

class Harness {
 public:
  // Builds the application over a new headless backend; aborts the test
  // process when building fails (a broken test set-up).
  explicit Harness(AppBuilder builder);
  ~Harness();

  [[nodiscard]] AppHandle app() const;
  [[nodiscard]] HeadlessBackend& backend() const { return *backend_; }

  // Enters the loop and runs the set-up handler.
  void start(RunEventHandler on_run_event = {});
  // Runs queued main-thread work until the queue is empty; ends the loop
  // (raising Exit) when an exit went through.
  void pump();
  // Pumps until `done` is true or `timeout` passes; true when done.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  [[nodiscard]] bool ended() const { return ended_; }
  [[nodiscard]] std::optional<int> exit_code() const { return exit_code_; }

  // Tears the application down now, as destroying the harness does, so a
  // test can see what outlives it. Nothing more may be asked of the
  // harness afterwards.
  void tear_down() { app_.reset(); }

  // --- events from the page and the user ---
  // A page call from the window with `label`. The origin is the one the
  // backend decides: local for a page of the embedded address, else the
  // page's current URL; `origin` overrides it.
  PendingCall invoke(std::string_view label, std::string command, Payload payload = nlohmann::json::object(),
                     Headers headers = {}, std::optional<Origin> origin = std::nullopt);
  void fire_page_load(std::string_view label, PageLoadPhase phase, std::string url);
  // The page of `label` starts a load of `url` by itself; true when the
  // framework lets it go on.
  bool fire_page_navigation(std::string_view label, const std::string& url);
  void fire_window_event(std::string_view label, WindowEvent event);
  // The user clicks the close button; true when the window was destroyed.
  bool fire_close(std::string_view label);
  void fire_menu(std::string id);
  void fire_exit_request();
  // The user chose the Quit item.
  void fire_quit_chosen();
  void fire_opened(std::vector<std::string> urls);
  void fire_reopen(bool has_visible_windows);
  // The page creates a channel in the window; returns its id.
  std::string create_channel(std::string_view label);
  void drop_channel(std::string_view label, const std::string& id);
  [[nodiscard]] std::vector<nlohmann::ordered_json> channel_messages(std::string_view label, const std::string& id) const;

 private:
  WindowId id_of(std::string_view label) const;
  std::optional<App> app_{};
  HeadlessBackend* backend_ = nullptr;
  bool started_ = false;
  bool ended_ = false;
  std::optional<int> exit_code_{};
  std::uint64_t next_channel_ = 1;
};

}  // namespace quillora::framework::headless
