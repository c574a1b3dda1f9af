#pragma once

// The agent host: the agent folder, the kept agent choice and the running
// agent sessions, at most one per window.

#include <atomic>
#include <condition_variable>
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
#include <utility>
#include <vector>

#include "acp/agents.h"
#include "acp/session.h"
#include "base/detached_thread.h"
#include "base/guarded.h"
#include "framework/core/ipc.h"

namespace quillora::acp::commands {

using session::AcpSession;

// The limits every session of the application runs with.
wire::Timeouts default_timeouts();

// The client version the agents are told.
inline constexpr std::string_view kClientVersion = "0.1.0";

// A registered, cheap handle: copies share the host.
class AcpHost {
 public:
  // Runs work on a thread of its own, or its fallback on the calling thread
  // when none can start, as base::start_detached; tests refuse.
  using ThreadStart = std::function<bool(std::move_only_function<void()>, std::move_only_function<void()>)>;

  // The choice kept in the agent folder (the default without a folder or
  // when the file cannot be used); no session yet.
  explicit AcpHost(std::optional<std::filesystem::path> agent_dir, wire::Timeouts timeouts = default_timeouts(),
                   ThreadStart start_thread = base::start_detached);

  [[nodiscard]] const std::optional<std::filesystem::path>& agent_dir() const { return state_->agent_dir; }
  [[nodiscard]] const wire::Timeouts& timeouts() const { return state_->timeouts; }

  // A copy of the kept choice.
  [[nodiscard]] agents::Stored stored() const;
  // The kept choice with the number of keeps so far: a start that read an
  // older number started an agent that is no longer chosen.
  struct Chosen {
    agents::Stored stored;
    std::uint64_t generation = 0;
  };
  [[nodiscard]] Chosen chosen() const;

  // The window's session when its id is `id` and its agent is still read;
  // "acp-closed" otherwise.
  [[nodiscard]] std::expected<std::shared_ptr<AcpSession>, std::string> session(std::string_view label,
                                                                                std::uint32_t id) const;
  // The next session id; used up whether or not the start succeeds.
  std::uint32_t next_id();

  // Puts a just-started session in the window's place, ending any session
  // another start put there meanwhile. "acp-closed" (and the new session
  // ended) when the choice changed since `generation`, or the page that
  // asked for it is gone.
  std::expected<void, std::string> insert(std::string_view label, std::shared_ptr<AcpSession> session,
                                          std::uint64_t generation, const framework::Channel& events);

  // Ends the window's session, if any, without waiting for its agent.
  void stop_window(std::string_view label);
  // Ends the window's session only when its id is `id`.
  void stop_window_if(std::string_view label, std::uint32_t id);
  // Ends every session together and returns once all are reaped, those
  // ended earlier and still being waited for included: about one grace
  // period however many there are.
  void shutdown();
  // Ends `session` without waiting for it: asks the agent to end here (stop
  // flag, end of input), and reaps and releases it on a thread of its own.
  // When none can start it is kept aside, never reaped here: the reap joins
  // the agent's reader, which may be waiting for this very thread to take
  // its events. The next end that has a thread, or shutdown, reaps it.
  void end(std::shared_ptr<AcpSession> session) const;

  // Changes the kept choice: `edit` gets the current one and gives the new
  // one or an error. The new one is saved, kept, and every session ends,
  // also when nothing changed. Changes run one at a time, so none is lost
  // and file and memory stay alike. Blocks: never on a task worker.
  using Edit = std::function<std::expected<agents::Stored, std::string>(const agents::Stored&)>;
  std::expected<agents::Stored, std::string> change(const Edit& edit);
  // Keeps `stored` as it is.
  std::expected<void, std::string> keep(agents::Stored stored);

 private:
  using Table = std::map<std::string, std::shared_ptr<AcpSession>, std::less<>>;
  struct State {
    State(std::optional<std::filesystem::path> agent_dir_, wire::Timeouts timeouts_, ThreadStart start_thread_);
    const std::optional<std::filesystem::path> agent_dir;
    const wire::Timeouts timeouts;
    const ThreadStart start_thread;
    // Held across a whole change: read, save, replace, end the sessions.
    std::mutex changing;
    base::Guarded<Chosen> chosen;
    base::Guarded<Table> sessions;
    std::atomic<std::uint32_t> next_session{1};
    // Sessions being ended on threads of their own.
    std::mutex ending_mutex;
    std::condition_variable ended;
    std::size_t ending = 0;
    // Asked to end when no thread could be started to reap them.
    std::vector<std::shared_ptr<AcpSession>> kept_aside;
  };
  std::shared_ptr<State> state_;
};

}  // namespace quillora::acp::commands
