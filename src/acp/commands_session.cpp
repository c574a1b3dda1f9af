/*
 * Carries out the page's session commands against the agent sessions that AcpHost keeps by window
 * label and id. Start and prompt wait for the agent, so they run on the blocking pool and reply
 * through a future, while cancel, permission and stop work directly on what they look up. A start
 * resolves the chosen agent against the login PATH, launches it, and places it in the host only
 * after its handshake; prompt, cancel and permission look it up there. Failures reach the page as
 * short code strings.
 */
#include <optional>

#include "acp/commands_session.h"

#include "acp/commands.h"
#include "acp/error_codes.h"
#include "app/desktop.h"
#include "app/runtime.h"
#include "base/text.h"
#include "commands_terminal/folder.h"
#include "commands_terminal/terminals.h"

namespace quillora::acp::commands {

namespace {

using app::Outcome;
using Json = base::ordered_json;

// Reported when the host or the window's folder is missing, or when quitting cuts a start short;
// kStartFailed is for missing terminals and for a blocking task that gave no result.
constexpr char kNotAvailable[] = "acp-not-available";
constexpr char kStartFailed[] = "acp-start-failed";

using app::done;
using app::rejected;

// A missing Desktop counts as not quitting. The acquire load makes visible what was written before
// a release store of the flag.
bool quitting(const framework::AppHandle& app) {
  auto* desktop = app.try_state<app::Desktop>();
  return desktop != nullptr && desktop->quitting.load(std::memory_order_acquire);
}

// The application's own MCP server, offered to the agent when the command
// line tool can be started.
std::optional<protocol::McpServer> quillora_mcp(const framework::AppHandle& app) {
  auto* desktop = app.try_state<app::Desktop>();
  if (desktop == nullptr || !desktop->launcher) return std::nullopt;
  const quillora::session::Launcher& launcher = *desktop->launcher;
  // The agent launches this command itself, so a relative path would depend on the agent's own
  // directory or PATH.
  if (!launcher.node.native().starts_with('/')) return std::nullopt;
  // Both paths travel as JSON strings, which must be UTF-8. A path with other bytes means no
  // server, since an altered path would name another file.
  if (!base::is_valid_utf8(launcher.node.native()) || !base::is_valid_utf8(launcher.cli.native())) {
    return std::nullopt;
  }
  return protocol::McpServer{launcher.node.native(), {launcher.cli.native(), "mcp"}};
}

// Every event goes to the page in order; a page that is gone stops the session.
wire::Sink channel_sink(framework::Channel events) {
  return [events = std::move(events)](const protocol::AcpEvent& event) {
    // An exception while building or sending the event becomes false, the same answer as a failed
    // send, so none escapes into the code that calls the sink.
    try {
      return events.send(protocol::to_json(event)).has_value();
    } catch (...) {
      return false;
    }
  };
}

// The blocking part of a start: the login PATH, the choice, the agent and
// its handshake, the window's place in the table.
Outcome start_agent(const framework::AppHandle& app, AcpHost host, const std::string& label,
                    const std::filesystem::path& folder, const framework::Channel& events) {
  // Asked for before any step that can fail, so a failed start does not bring the window's earlier
  // session back.
  host.stop_window(label);
  // The generation read together with the choice goes back to insert below, so the host can tell
  // which choice this session was started under.
  AcpHost::Chosen chosen = host.chosen();
  auto* terminals = app.try_state<commands_terminal::Terminals>();
  if (terminals == nullptr) return rejected(kStartFailed);
  std::stop_token stop = app::stop_token(app);
  std::string search_path = terminals->paths().search_path(stop);

  auto resolved = agents::resolve(chosen.stored, search_path);
  if (!resolved) return rejected(std::move(resolved.error()));
  std::optional<protocol::McpServer> server = quillora_mcp(app);
  std::uint32_t id = host.next_id();

  // The path the program was resolved on also becomes the agent's PATH, so the agent finds its own
  // tools in the same places.
  session::Launch launch{resolved->program, resolved->args, folder, search_path};
  auto started = AcpSession::start(id, launch, server, kClientVersion, host.timeouts(), channel_sink(events), stop);
  // Quitting ends a start at any step, the handshake included.
  if (quitting(app) || stop.stop_requested()) {
    // The session has no place in the host yet, so it must be ended here. Testing for quitting
    // before looking at the error of started makes the code kNotAvailable whichever way the start
    // went.
    if (started) host.end(std::move(*started));
    return rejected(kNotAvailable);
  }
  if (!started) return rejected(std::move(started.error()));
  std::shared_ptr<AcpSession> session = std::move(*started);
  // Built before insert, because session is moved from there and agent() could not be read
  // afterwards.
  Json answer = {{"id", id}, {"agent", session->agent()}, {"mcp", server.has_value()}};
  if (auto placed = host.insert(label, std::move(session), chosen.generation, events); !placed) {
    return rejected(std::move(placed.error()));
  }
  return answer;
}

}  // namespace

app::Reply start(const framework::AppHandle& app, const framework::Window& window, framework::Channel events) {
  auto* host = app.try_state<AcpHost>();
  if (host == nullptr) return Outcome(rejected(kNotAvailable));
  auto folder = commands_terminal::folder(app, window);
  if (!folder) return Outcome(rejected(kNotAvailable));
  // The task outlives this call, so it owns copies of the handle, the host, the label and the
  // folder instead of keeping the references passed in.
  return app::spawn_blocking(app,
                               [app, host = *host, label = window.label(), folder = std::move(*folder),
                                events = std::move(events)] { return start_agent(app, host, label, folder, events); })
      .map([](base::Future<Outcome>::Result result) -> Outcome {
        // An empty result means the task itself gave no outcome; a rejection from start_agent
        // arrives inside the result and passes through unchanged.
        if (!result) return rejected(kStartFailed);
        return std::move(*result);
      });
}

app::Reply prompt(const framework::AppHandle& app, const framework::Window& window, std::uint32_t id,
                    std::string text) {
  auto* host = app.try_state<AcpHost>();
  if (host == nullptr) return Outcome(rejected(kClosed));
  auto session = host->session(window.label(), id);
  if (!session) return Outcome(rejected(std::move(session.error())));
  // The turn waits for the agent: on the blocking pool, never a task worker.
  return app::spawn_blocking(app,
                               [session = std::move(*session), text = std::move(text)]() -> Outcome {
                                 auto turn = session->prompt(text);
                                 if (!turn) return rejected(std::move(turn.error()));
                                 // An agent answer without a string "stopReason" still counts as
                                 // success and gives {"stopReason": ""}.
                                 return Json{{"stopReason", *turn}};
                               })
      .map([](base::Future<Outcome>::Result result) -> Outcome {
        if (!result) return rejected(kExited);
        return std::move(*result);
      });
}

Outcome cancel(const framework::AppHandle& app, const framework::Window& window, std::uint32_t id) {
  auto* host = app.try_state<AcpHost>();
  if (host == nullptr) return rejected(kClosed);
  auto session = host->session(window.label(), id);
  if (!session) return rejected(std::move(session.error()));
  (*session)->cancel();
  // Null only says that the cancel was passed on. The turn's end reaches the page through the
  // reply of the prompt that is still waiting.
  return Json(nullptr);
}

Outcome permission(const framework::AppHandle& app, const framework::Window& window, std::uint32_t id,
                   std::uint32_t ticket, bool allow) {
  auto* host = app.try_state<AcpHost>();
  if (host == nullptr) return rejected(kClosed);
  auto session = host->session(window.label(), id);
  if (!session) return rejected(std::move(session.error()));
  // A ticket with no waiting ask makes answer fail with "acp-closed", which goes to the page as
  // the rejection.
  return done((*session)->answer(ticket, allow));
}

Outcome stop(const framework::AppHandle& app, const framework::Window& window, std::uint32_t id) {
  // Answers null even without a host. The id goes along with the label so that a late stop for an
  // earlier session can be told from one for the current session.
  if (auto* host = app.try_state<AcpHost>()) host->stop_window_if(window.label(), id);
  return Json(nullptr);
}

}  // namespace quillora::acp::commands
