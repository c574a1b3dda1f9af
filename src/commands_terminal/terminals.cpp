/*
 * Keeps at most one terminal session per window label, in a table guarded by one mutex. Commands
 * name a session by label and id, and both must match. Finished sessions stay in the table until
 * the next spawn clears them, unless they are taken out or shut down before. Dropping a live
 * session can wait for its shell, so `take` and `shutdown` move sessions out and let them be
 * dropped after the lock is released.
 */
#include "commands_terminal/terminals.h"

#include <vector>

#include "terminal/process.h"

namespace quillora::commands_terminal {

namespace {
constexpr const char* kBusy = "busy";
constexpr const char* kClosed = "closed";
}  // namespace

Terminals::Terminals() : Terminals(base::Context::from_process()) {}

Terminals::Terminals(base::Context context, terminal::SessionTimings timings)
    : state_(std::make_shared<State>(std::move(context), timings)) {}

std::expected<std::uint32_t, std::string> Terminals::spawn(std::string_view label, const std::filesystem::path& folder,
                                                           terminal::WindowSize size, framework::Channel events) {
  std::lock_guard lock(state_->mutex);
  // Only finished workers go: their drop does not wait.
  std::erase_if(state_->table, [](const auto& entry) { return entry.second->finished(); });
  // A session that is stopping but not yet finished still counts, so the window stays busy until
  // its shell is gone.
  if (state_->table.contains(label)) return std::unexpected(std::string(kBusy));
  // Drawn after the busy check, so a refused spawn uses up no id; a failed open does.
  std::uint32_t id = state_->next_id.fetch_add(1, std::memory_order_relaxed);
  auto session = terminal::PtySession::open(id, folder, size, std::move(events), state_->context, state_->timings);
  if (!session) return std::unexpected(std::move(session.error()));
  state_->table.emplace(std::string(label), std::move(*session));
  return id;
}

std::expected<void, std::string> Terminals::with_session(std::string_view label, std::uint32_t id,
                                                         const Action& action) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->table.find(label);
  // The id guards against late commands: once terminal 3 has been replaced by 4 in the same
  // window, a write meant for 3 gets "closed".
  if (it == state_->table.end() || it->second->id() != id) return std::unexpected(std::string(kClosed));
  return action(*it->second);
}

std::expected<std::unique_ptr<terminal::PtySession>, std::string> Terminals::take(std::string_view label,
                                                                                  std::uint32_t id) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->table.find(label);
  if (it == state_->table.end() || it->second->id() != id) return std::unexpected(std::string(kClosed));
  auto session = std::move(it->second);
  state_->table.erase(it);
  return session;
}

namespace {

// A session that is winding down counts as running nothing, even if its process still exists.
std::optional<std::string> program_of(const terminal::PtySession& session) {
  if (session.stopping() || session.finished()) return std::nullopt;
  return terminal::process::foreground_program(session.pid());
}

}  // namespace

std::optional<std::string> Terminals::running_program(std::string_view label) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->table.find(label);
  if (it == state_->table.end()) return std::nullopt;
  return program_of(*it->second);
}

std::vector<std::string> Terminals::windows_running_programs() const {
  std::vector<std::string> labels;
  std::lock_guard lock(state_->mutex);
  for (const auto& [label, session] : state_->table) {
    if (program_of(*session)) labels.push_back(label);
  }
  return labels;
}

// Only asks the session to stop; the entry stays in the table and keeps its label busy until it
// has finished.
void Terminals::stop_window(std::string_view label) {
  std::lock_guard lock(state_->mutex);
  if (auto it = state_->table.find(label); it != state_->table.end()) it->second->stop();
}

void Terminals::shutdown() {
  decltype(state_->table) taken;
  {
    std::lock_guard lock(state_->mutex);
    // The swap empties the table in one step, so the slow part below runs without the lock and a
    // second call finds nothing to stop.
    taken.swap(state_->table);
  }
  // Every shell winds down at the same time; the drops then wait in turn.
  for (auto& [label, session] : taken) session->stop();
  taken.clear();
}

}  // namespace quillora::commands_terminal
