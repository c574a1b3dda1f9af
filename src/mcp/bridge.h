#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/guarded.h"
#include "base/json.h"
#include "base/snapshot_cell.h"
#include "base/unique_fd.h"
#include "base/wake_fd.h"
#include "mcp/records.h"
#include "mcp/remembered.h"
#include "mcp/reply_slot.h"
#include "mcp/transport.h"

namespace quillora::mcp {

// How the bridge reaches pages: a window label (empty for every window but
// presenter consoles), an event name and its detail.
using Dispatcher = std::function<void(std::string_view label, std::string_view name, const base::json& detail)>;

// The bridge's waits. Tests shorten them.
struct BridgeTimes {
  // After an accept that failed for want of descriptors or memory, before
  // the next attempt (the waiting connection would wake the loop again at
  // once). Shutdown ends the pause. Nobody connecting costs no wakeup: the
  // loop then waits for a connection or shutdown.
  std::chrono::milliseconds accept_retry{40};
  // From the accept to the end of the hello line.
  std::chrono::milliseconds hello{std::chrono::seconds(10)};
  // The page's answer to a forwarded request.
  std::chrono::milliseconds request{std::chrono::seconds(30)};
  // The page's answer to a speech request (also how long the page is told
  // the request stays valid).
  std::chrono::milliseconds speech{std::chrono::seconds(300)};
  // Taking the folder's lock at start and shutdown; a folder held longer
  // (a stuck instance, a hostile lock) leaves the bridge unavailable
  // instead of stalling the main thread.
  std::chrono::milliseconds folder_lock{std::chrono::seconds(2)};
};

// Longest lines accepted, line feed not counted.
struct BridgeLimits {
  std::size_t hello_line = 64 * 1024;
  std::size_t request_line = 16 * 1024 * 1024;
  // Connections still sending their hello; more are refused with "usage".
  std::size_t waiting_hello = 64;
};

// Starts `work` on a thread of its own; false when no thread could be made
// (`work`, and what it holds, is then dropped).
using ThreadStarter = std::function<bool(std::move_only_function<void()> work)>;

struct BridgeOptions {
  BridgeTimes times;
  BridgeLimits limits;
  // Wall-clock times given to the page and in client records.
  std::shared_ptr<const base::Clock> clock = base::Clock::real();
  // Receives each standard-error line (without its line feed); unset: the
  // process's standard error.
  std::function<void(std::string_view line)> warn;
  // Unset: a detached thread (base::start_detached). Tests make it fail.
  ThreadStarter start_thread;
};

// The agent bridge. Outside agents reach it through "app.sock" in its
// folder, authenticate with the token beside it, wait for the user's
// approval and then list the documents windows share and have their tool
// calls answered by the page of the sharing window.
//
// Shared by the application state, the accept thread and every connection
// thread; it lives as long as the longest of them. Each table has a lock of
// its own and no code path holds two of them at once; the dispatcher is
// called with none held.
class McpBridge : public std::enable_shared_from_this<McpBridge> {
 public:
  // Makes the token and loads the remembered names (problems go to the
  // warning sink; the set then starts empty). Stops the process when no
  // random bytes can be read.
  explicit McpBridge(std::optional<std::filesystem::path> folder, BridgeOptions options = {});
  ~McpBridge();
  McpBridge(const McpBridge&) = delete;
  McpBridge& operator=(const McpBridge&) = delete;

  [[nodiscard]] const std::optional<std::filesystem::path>& folder() const { return folder_; }
  [[nodiscard]] const std::string& token() const { return token_; }

  void set_dispatcher(Dispatcher dispatcher);

  // Writes the token file, binds "app.sock" and starts accepting. Without a
  // folder: nothing to do. Refuses to take over a folder where another
  // bridge listens. `stop` ends the waits for the page's answers.
  std::expected<void, std::string> start(std::stop_token stop = {});
  // Stops accepting, removes the files this bridge made and forgets shared
  // documents and clients. Open connections stay; their requests fail.
  void shutdown();

  // ---- Requests ----
  // The answer to one request of a connection; never fails.
  base::json handle_rpc(std::string_view connection, std::string_view method, const base::json& params,
                        std::stop_token stop = {});
  // The page's answer to a forwarded request; an id nobody waits for is
  // dropped.
  void complete_request(std::string_view request_id, base::json answer);

  // ---- Clients ----
  [[nodiscard]] std::vector<ClientRecord> list_clients() const;
  // Approves for this run, and remembers the client's name when asked and
  // the file of remembered names could be saved. A name that was to be
  // remembered and is not (the file could not be saved, or holds all it
  // may) leaves the client approved for this run, and the answer is the
  // warning that says so. Saves with flushes: never on the main thread.
  std::optional<std::string> approve_client(std::string_view connection, bool approved, bool remember);
  void set_permissions(std::string_view connection, const AgentPermissions& permissions, bool read_only);
  void disconnect_client(std::string_view connection);
  // Forgets the name; when the file cannot be saved it is removed, so the
  // name cannot come back next run, and the error says what was lost.
  // Saves with flushes: never on the main thread.
  std::expected<void, std::string> forget_remembered(std::string_view name);
  [[nodiscard]] std::vector<std::string> list_remembered() const;
  void emit_clients_changed();

  // ---- Shared documents ----
  // Shares the window's document, replacing an earlier entry, or stops
  // sharing it (none). Sends no event.
  void set_exposure(std::string_view label, std::optional<ExposedDocument> document);
  [[nodiscard]] std::vector<ExposedDocument> list_exposed() const;

 private:
  // A file this bridge made, known by its identity so that shutdown never
  // removes one another instance put there since.
  struct MadeFile {
    std::filesystem::path path;
    dev_t device = 0;
    ino_t inode = 0;
  };

  void remember_made(const std::filesystem::path& path);
  bool start_thread(std::move_only_function<void()> work) const;
  void accept_loop(base::UniqueFd listener, std::shared_ptr<const base::WakeFd> wake, std::stop_token stop);
  void handle_client(base::UniqueFd socket, std::chrono::steady_clock::time_point accepted, std::stop_token stop);
  void run_requests(transport::LineReader& reader, int socket, std::string_view connection, std::stop_token stop);
  std::optional<ClientRecord> find_client(std::string_view connection) const;
  base::json forward(const ClientRecord& client, std::string_view method, const base::json& params,
                     std::stop_token stop);
  base::json authorized_speech_reply(std::string_view connection, const ExposedDocument& target, base::json answer);
  std::string next_id(std::string_view prefix);
  std::uint64_t now_ms() const;
  std::shared_ptr<const Dispatcher> dispatcher() const;
  void warn(std::string_view line) const;

  std::optional<std::filesystem::path> folder_;
  BridgeOptions options_;
  std::string token_;
  std::atomic<bool> running_{false};
  std::atomic<std::uint64_t> next_id_{1};
  std::atomic<std::size_t> waiting_hello_{0};
  base::Guarded<std::map<std::string, ExposedDocument, std::less<>>> exposed_;
  base::Guarded<std::vector<ClientRecord>> clients_;  // in connection order
  // Read by connections and the page without waiting for a save; changed
  // and saved in one writer's turn.
  base::SnapshotCell<remembered::Names> remembered_;
  base::Guarded<std::map<std::string, std::shared_ptr<ReplySlot>, std::less<>>> pending_;
  base::Guarded<std::shared_ptr<const Dispatcher>> dispatcher_;
  // What start made; start and shutdown run on the main thread.
  std::mutex lifecycle_;
  std::vector<MadeFile> made_;
  // Wakes the accept loop of the last start to see shutdown.
  std::shared_ptr<const base::WakeFd> accept_wake_;
};

}  // namespace quillora::mcp
