/*
 * Checks the page's terminal commands and passes them to the window's terminal. Apart from the
 * focus command, each one first has to pass `folder`, so a window that has moved to a foreign page
 * loses access even to a terminal it opened earlier. Writing, resizing and launching reach the
 * session through `with_terminal`, under the lock of the terminals table. Killing, agent detection
 * and the wait for a launch are handed to the blocking pool, outside that lock.
 */
#include "commands_terminal/register.h"

#include "commands_terminal/folder.h"
#include "app/runtime.h"
#include "terminal/agents.h"

namespace quillora::commands_terminal {

namespace {

using app::Outcome;
using Json = nlohmann::ordered_json;
using terminal::agents::AgentCli;

constexpr const char* kInvalidSize = "invalid-size";
constexpr const char* kInputTooLarge = "input-too-large";

using app::done;
using app::rejected;

// Both limits are inclusive: 1 by 1000 passes, while 0 or 1001 either way is refused.
bool valid_size(std::uint16_t columns, std::uint16_t rows) {
  return columns >= 1 && columns <= kMaxTerminalSize && rows >= 1 && rows <= kMaxTerminalSize;
}

Terminals* terminals_of(const framework::AppHandle& app) { return app.try_state<Terminals>(); }



// The size is checked before anything else, so a bad one is reported as such even in a window that
// may have no terminal.
Outcome spawn(const framework::AppHandle& app, const framework::Window& window, std::uint16_t columns,
              std::uint16_t rows, framework::Channel events) {
  if (!valid_size(columns, rows)) return rejected(kInvalidSize);
  auto where = folder(app, window);
  if (!where) return rejected(where.error());
  auto* terminals = terminals_of(app);
  if (terminals == nullptr) return rejected(kNotAvailable);
  // The size is passed as rows first, the reverse of this function's parameters; the same holds
  // for the resize request.
  auto id = terminals->spawn(window.label(), *where, {rows, columns}, std::move(events));
  if (!id) return rejected(id.error());
  return Json(*id);
}

Outcome write(const framework::AppHandle& app, const framework::Window& window, std::uint32_t id,
              framework::Bytes bytes) {
  return done(with_terminal(app, window, id, [&](terminal::PtySession& session) -> std::expected<void, std::string> {
    // This check sits inside the action, so a window without that terminal hears "closed" or
    // "not-available" before its input size matters. Input of exactly the limit is still accepted.
    if (bytes.size() > terminal::kMaxInputBytes) return std::unexpected(std::string(kInputTooLarge));
    return session.request(terminal::WriteRequest{std::move(bytes)});
  }));
}

Outcome resize(const framework::AppHandle& app, const framework::Window& window, std::uint32_t id,
               std::uint16_t columns, std::uint16_t rows) {
  if (!valid_size(columns, rows)) return rejected(kInvalidSize);
  return done(with_terminal(app, window, id, [&](terminal::PtySession& session) {
    return session.request(terminal::ResizeRequest{{rows, columns}});
  }));
}

// The bodies that wait answer later: their waits run on the blocking pool,
// so no task worker waits with them.

app::Reply kill(const framework::AppHandle& app, const framework::Window& window, std::uint32_t id) {
  // The folder itself is not needed here; the call only tests whether the window may use
  // terminals.
  if (auto where = folder(app, window); !where) return Outcome(rejected(where.error()));
  auto* terminals = terminals_of(app);
  if (terminals == nullptr) return Outcome(rejected(kNotAvailable));
  // Taking the session out of the table first makes a second kill of the same id answer "closed",
  // and lets the window open a new terminal while the old shell still winds down.
  auto session = terminals->take(window.label(), id);
  if (!session) return Outcome(rejected(session.error()));
  // The drop returns once the shell's session is gone.
  return app::spawn_blocking(app, [session = std::move(*session)]() mutable { session.reset(); })
      .map([](base::Future<void>::Result dropped) -> Outcome {
        // A job that ended without a result is reported like a missing terminal.
        if (!dropped) return rejected(kNotAvailable);
        return Json(nullptr);
      });
}

app::Reply agent_clis(const framework::AppHandle& app, const framework::Window& window) {
  if (auto where = folder(app, window); !where) return Outcome(rejected(where.error()));
  auto* terminals = terminals_of(app);
  if (terminals == nullptr) return Outcome(rejected(kNotAvailable));
  using Found = std::vector<AgentCli>;
  // Detection gets the application's stop token, so that quitting can reach it while it runs.
  return app::spawn_blocking(
             app, [terminals, stop = app::stop_token(app)] { return terminal::agents::detect(terminals->paths(), stop); })
      .map([](base::Future<Found>::Result found) -> Outcome {
        if (!found) return rejected(kNotAvailable);
        return terminal::agents::to_json(*found);
      });
}

// Works in three steps: build the command line, hand it to the session under the table's lock,
// then wait for the reply on the blocking pool. Waiting inside the action would hold the table for
// up to `kLaunchWait` and stall the terminals of other windows.
app::Reply launch_agent(const framework::AppHandle& app, const framework::Window& window, std::uint32_t id,
                          AgentCli preset) {
  auto where = folder(app, window);
  if (!where) return Outcome(rejected(where.error()));
  // The line is built before the session is touched, so a folder or preset it can't be built for
  // leaves the terminal as it was.
  auto line = terminal::agents::launch_line(where->string(), preset);
  if (!line) return Outcome(rejected(line.error()));
  // Filled by the action only when the launch was accepted; a successful `placed` therefore means
  // that it is set.
  std::shared_ptr<terminal::LaunchReply> reply;
  auto placed = with_terminal(app, window, id, [&](terminal::PtySession& session) -> std::expected<void, std::string> {
    auto launched = session.launch(std::move(*line));
    if (!launched) return std::unexpected(std::move(launched.error()));
    reply = std::move(*launched);
    return {};
  });
  if (!placed) return Outcome(rejected(placed.error()));
  // The job shares ownership of the reply, which keeps it alive after this function returns. If
  // the stop was requested before the job starts, the callback runs as soon as it is constructed,
  // and the wait begins with the launch already given up.
  return app::spawn_blocking(app,
                               [reply, stop = app::stop_token(app)] {
                                 // Quitting gives up the launch as a time-out would.
                                 std::stop_callback give_up(stop, [&reply] { reply->give_up(); });
                                 return reply->wait(kLaunchWait);
                               })
      .map([](base::Future<terminal::LaunchReply::Result>::Result answer) -> Outcome {
        // The outer result tells whether the job ran, the inner one what the terminal answered.
        if (!answer) return rejected(kNotAvailable);
        return done(*answer);
      });
}

// The page tells while its terminal has the keyboard focus: the window then
// hands the terminal the keys its menu would otherwise take.
Outcome focus(const framework::Window& window, bool focused) { return done(window.set_keys_to_page(focused)); }

}  // namespace

// The action runs while the terminals table is locked, so keep it short: queue a request or start
// a launch, and do any waiting after this returns. The action is not called at all when the folder
// check or the lookup fails.
std::expected<void, std::string> with_terminal(const framework::AppHandle& app, const framework::Window& window,
                                               std::uint32_t id, const Terminals::Action& action) {
  if (auto where = folder(app, window); !where) return std::unexpected(std::move(where.error()));
  auto* terminals = terminals_of(app);
  if (terminals == nullptr) return std::unexpected(std::string(kNotAvailable));
  return terminals->with_session(window.label(), id, action);
}

std::expected<void, std::string> register_commands(app::CommandBodies& bodies) {
  app::Installs install;
  install(bodies.set("terminal_spawn", &spawn));
  install(bodies.set("terminal_write", &write));
  install(bodies.set("terminal_resize", &resize));
  install(bodies.set("terminal_kill", &kill));
  install(bodies.set("terminal_agent_clis", &agent_clis));
  install(bodies.set("terminal_launch_agent", &launch_agent));
  install(bodies.set("terminal_focus", &focus));
  return install.result();
}

}  // namespace quillora::commands_terminal
