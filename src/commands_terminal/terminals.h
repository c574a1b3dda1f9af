#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/tools.h"
#include "framework/core/ipc.h"
#include "terminal/login_path.h"
#include "terminal/pty_session.h"

namespace quillora::commands_terminal {

// The terminal of each window, by window label, and the login PATH they
// share. Registered once at set-up; a cheap handle (copies share the table).
//
// One lock guards the table. It is held while a shell starts and while a
// request is queued, never while a launch reply is awaited or a session is
// dropped: a drop waits for the shell to be reaped.
class Terminals {
 public:
  // The application's tools, environment snapshot and clock.
  Terminals();
  explicit Terminals(base::Context context, terminal::SessionTimings timings = {});

  // Opens a terminal for `label` after sweeping away every finished one.
  // "busy" while the window has a terminal (also one still being reaped);
  // "start-failed" when the shell cannot start (its id is used up anyway).
  std::expected<std::uint32_t, std::string> spawn(std::string_view label, const std::filesystem::path& folder,
                                                  terminal::WindowSize size, framework::Channel events);

  using Action = std::function<std::expected<void, std::string>(terminal::PtySession&)>;
  // Runs `action` on the window's terminal with the table locked; "closed"
  // when the window has no terminal with `id`.
  std::expected<void, std::string> with_session(std::string_view label, std::uint32_t id, const Action& action);
  // Takes the window's terminal with `id` out of the table; "closed" when
  // there is none. The caller drops it where waiting is allowed.
  std::expected<std::unique_ptr<terminal::PtySession>, std::string> take(std::string_view label, std::uint32_t id);

  // The program running in the window's terminal other than its idle shell
  // (see terminal::process::foreground_program); none when there is none,
  // or the terminal is ending already.
  [[nodiscard]] std::optional<std::string> running_program(std::string_view label) const;
  // The windows whose terminals run such a program, by label.
  [[nodiscard]] std::vector<std::string> windows_running_programs() const;

  // Sets the stop flag of the window's terminal; the entry stays until the
  // next sweep, and its worker reaps the shell on its own thread.
  void stop_window(std::string_view label);
  // Empties the table, stops every terminal at once, then drops them one by
  // one (each drop waits for its shell).
  void shutdown();

  // The login PATH shared by terminals and agents.
  [[nodiscard]] terminal::agents::PathCache& paths() const { return state_->paths; }
  [[nodiscard]] const base::Context& context() const { return state_->context; }

 private:
  struct State {
    State(base::Context context_, terminal::SessionTimings timings_)
        : context(std::move(context_)), timings(timings_), paths(context) {}
    base::Context context;
    terminal::SessionTimings timings;
    mutable terminal::agents::PathCache paths;
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<terminal::PtySession>, std::less<>> table;
    std::atomic<std::uint32_t> next_id{0};
  };
  std::shared_ptr<State> state_;
};

}  // namespace quillora::commands_terminal
