/*
 * Runs one coding agent as a child process and speaks with it over its standard input and output.
 * Starting spawns the process, hands it to a wire::Inner, starts the reader thread and completes
 * the handshake, so a session that is handed out already has its session id. The session owns the
 * reader thread, but the Inner is shared with cancel watchdogs and can outlive it. A prompt blocks
 * its thread for the whole turn, while cancel and answer act on the same Inner in the meantime.
 * Releasing the session stops the agent and joins the reader.
 */
#include "acp/session.h"

#include <pthread.h>

#include <cerrno>
#include <system_error>

#include "base/detached_thread.h"
#include "base/process.h"

namespace quillora::acp::session {

namespace {

using namespace std::chrono_literals;
using protocol::json;

// The cancel watchdog: kills the agent if the turn that was cancelled is
// still in flight at the deadline. It is bound to that turn, so a later
// turn is never taken for it.
void watch_cancelled_turn(const std::shared_ptr<wire::Inner>& inner, std::uint64_t turn) {
  // True means the turn ended in time and the agent is left running. Otherwise the grace is
  // already used up, so the reap below gets no further time.
  if (inner->turn_ends_by(turn, std::chrono::steady_clock::now() + inner->timeouts().cancel_grace)) return;
  inner->request_stop();
  inner->reap(0s);
}

}  // namespace

AcpSession::AcpSession(std::uint32_t id, std::shared_ptr<wire::Inner> inner, std::thread reader)
    : inner_(std::move(inner)), reader_(std::move(reader)), id_(id) {}

AcpSession::~AcpSession() {
  // The order matters: the reader follows the agent's output, so joining it before the agent is
  // stopped and reaped could wait on a living process.
  inner_->request_stop();
  inner_->reap(inner_->timeouts().reap_grace);
  // The thread is taken out inside with and joined after it returns, so the join does not happen
  // while the holder is in use.
  std::optional<std::thread> reader = reader_.with([](auto& held) { return std::exchange(held, std::nullopt); });
  if (reader && reader->joinable()) reader->join();
}

std::expected<std::shared_ptr<AcpSession>, std::string> AcpSession::start(
    std::uint32_t id, const Launch& launch, const std::optional<protocol::McpServer>& server,
    std::string_view client_version, wire::Timeouts timeouts, wire::Sink sink, std::stop_token stop) {
  if (stop.stop_requested()) return std::unexpected("acp-closed");

  base::Command command(launch.program.native(), launch.args);
  command.cwd = launch.folder;
  command.in = base::Stdio::pipe();
  command.out = base::Stdio::pipe();
  // Nothing here reads the agent's error output, and an unread pipe would fill up and block the
  // agent.
  command.err = base::Stdio::null();
  // A group of its own lets kill_group reach the processes the agent has started as well.
  command.group = base::ProcessGroup::kNewGroup;
  if (launch.path) command.env_set("PATH", *launch.path);

  auto spawned = base::spawn(command);
  if (!spawned) return std::unexpected(spawned.error().error == ENOENT ? "acp-not-installed" : "acp-start-failed");
  base::Child child = std::move(*spawned);
  base::UniqueFd input = child.take_stdin();
  base::UniqueFd output = child.take_stdout();
  // No peer owns the child yet, so it is ended here; without the wait, the killed process would
  // stay behind as a zombie.
  if (!input || !output) {
    child.kill_group();
    child.wait();
    return std::unexpected("acp-start-failed");
  }
  // Read before child is moved into the peer below.
  pid_t pid = child.pid();

  auto inner = wire::Inner::create(std::move(input), {std::move(child), pid}, timeouts, std::move(sink));
  if (!inner) return std::unexpected(inner.error());  // the child goes with the half-made peer
  std::thread reader;
  try {
    // std::thread throws when the system cannot give it a thread. The peer owns the child by then,
    // so the handler reaps through it.
    reader = wire::start_reader(*inner, std::move(output));
  } catch (const std::system_error&) {
    (*inner)->reap(0s);
    return std::unexpected("acp-start-failed");
  }

  // From here on, each early return releases session, and its destructor ends the agent and joins
  // the reader.
  std::shared_ptr<AcpSession> session(new AcpSession(id, std::move(*inner), std::move(reader)));
  // Quitting must not wait out the handshake: a stop answers the waiting
  // call at once; releasing the half-built session then ends the agent.
  std::stop_callback on_stop(stop, [peer = session->inner_] {
    // Runs on the thread that requests the stop, or at once in the constructor if the stop has
    // already come. It holds the Inner, so it needs nothing from the session itself.
    peer->request_stop();
    peer->close_calls("acp-closed");
  });
  if (auto ready = session->handshake(launch, server, client_version); !ready) {
    return std::unexpected(ready.error());
  }
  // A stop that came just as the handshake ended has closed the calls.
  if (stop.stop_requested()) return std::unexpected("acp-closed");
  return session;
}

std::expected<void, std::string> AcpSession::handshake(const Launch& launch,
                                                       const std::optional<protocol::McpServer>& server,
                                                       std::string_view client_version) {
  // Given in full to each of the two calls, so with a limit of 10 s the handshake may take about
  // 20 s.
  const auto limit = inner_->timeouts().handshake;
  auto greeting = inner_->call("initialize", protocol::initialize_params(client_version), limit, false);
  if (!greeting) return std::unexpected(greeting.error());
  const json* version = greeting->is_object() && greeting->contains("protocolVersion")
                            ? &(*greeting)["protocolVersion"]
                            : nullptr;
  // The type is tested before get, which would throw on a string. The number 1 passes; 1.0, "1"
  // and 2 do not.
  bool integer_one = version != nullptr && version->is_number_integer() && version->get<std::int64_t>() == 1;
  if (!integer_one) return std::unexpected("acp-unsupported-version");

  if (greeting->is_object() && greeting->contains("agentInfo")) {
    const json& info = (*greeting)["agentInfo"];
    // A string title is preferred to the name. Neither is required: without them the handshake
    // goes on and agent_ is left as it was.
    if (info.is_object() && info.contains("title") && info["title"].is_string()) {
      agent_ = protocol::text_of(&info["title"]);
    } else if (info.is_object() && info.contains("name")) {
      agent_ = protocol::text_of(&info["name"]);
    }
  }

  auto opened = inner_->call("session/new", protocol::new_session_params(launch.folder, server), limit, false);
  if (!opened) return std::unexpected(opened.error());
  const json* session_id = opened->is_object() && opened->contains("sessionId") ? &(*opened)["sessionId"] : nullptr;
  // Later prompts and cancels address the session by this id, so an empty one is refused like a
  // missing one.
  if (session_id == nullptr || !session_id->is_string() || session_id->get_ref<const std::string&>().empty()) {
    return std::unexpected("acp-error");
  }
  inner_->set_session_id(session_id->get<std::string>());
  return {};
}

std::expected<std::string, std::string> AcpSession::prompt(std::string_view text) {
  // Counts bytes, not characters, and comes before begin_turn so that a text that is too long does
  // not occupy the turn.
  if (text.size() > kMaxPromptBytes) return std::unexpected("acp-too-large");
  // One turn runs at a time; a second prompt gets "acp-busy" and is not queued.
  auto turn = inner_->begin_turn();
  if (!turn) return std::unexpected("acp-busy");
  auto answer = inner_->call("session/prompt", protocol::prompt_params(inner_->session_id(), text),
                             inner_->timeouts().prompt_idle, true);
  // Comes before the answer is examined, so success and failure both free the turn, and a watchdog
  // waiting on its number sees that it ended.
  inner_->end_turn(*turn);
  if (!answer) {
    // A timeout ends the agent, because its turn may still be going on with nobody waiting for it.
    // Other errors are passed on without stopping it here.
    if (answer.error() == "acp-timeout") {
      inner_->request_stop();
      inner_->reap(inner_->timeouts().reap_grace);
    }
    return std::unexpected(answer.error());
  }
  const json* reason = answer->is_object() && answer->contains("stopReason") ? &(*answer)["stopReason"] : nullptr;
  // A missing or non-string reason gives an empty string, not an error.
  return protocol::text_of(reason);
}

void AcpSession::cancel() {
  std::string session_id = inner_->session_id();
  // Waiting asks are answered as cancelled before the notification goes out, since an agent that
  // is held up by an ask may be unable to end its turn.
  for (auto& [ticket, ask] : inner_->take_asks()) {
    (void)inner_->write(protocol::reply(std::move(ask.id), protocol::permission_outcome(std::nullopt)));
  }
  (void)inner_->write(protocol::notification("session/cancel", {{"sessionId", session_id}}));
  // Zero means that no turn is in flight, so there is nothing to watch. Otherwise the number ties
  // the watchdog to this turn alone.
  std::uint64_t turn = inner_->turn_in_flight();
  if (turn == 0) return;
  // Without a watchdog the turn still ends when the agent answers it.
  base::start_detached(
      [inner = inner_, turn] {
        ::pthread_setname_np(::pthread_self(), "acp-cancel");
        // The captured shared_ptr keeps the Inner alive for the wait, even if the session is
        // released meanwhile.
        watch_cancelled_turn(inner, turn);
      },
      [] {});
}

std::expected<void, std::string> AcpSession::answer(std::uint32_t ticket, bool allow) {
  // Taking the ask removes it, so a second answer to the same ticket, or one after a cancel, gets
  // "acp-closed".
  auto ask = inner_->take_ask(ticket);
  if (!ask) return std::unexpected("acp-closed");
  // The option may be empty: allowing an ask that had no "allow_once" option sends "cancelled",
  // not a permission.
  const auto& option = allow ? ask->allow : ask->reject;
  return inner_->write(protocol::reply(std::move(ask->id), protocol::permission_outcome(option)));
}

}  // namespace quillora::acp::session
