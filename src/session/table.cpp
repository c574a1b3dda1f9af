/*
 * Keeps the sessions in a map behind one mutex and moves them out of it before they are stopped,
 * so that a slow host does not hold up other users of the table. Sessions leave by being moved,
 * which leaves an entry with no process to stop when it is erased.
 */
#include "session/table.h"

#include <system_error>
#include <thread>

namespace quillora::session {

SessionTable::SessionTable() : shared_(std::make_shared<Shared>()) {}

void SessionTable::insert(std::string label, Session session) {
  std::optional<Session> replaced;
  {
    std::lock_guard lock(shared_->mutex);
    // try_emplace leaves `session` untouched when the label exists, so it can still be moved in
    // below.
    auto [it, inserted] = shared_->sessions.try_emplace(std::move(label), std::move(session));
    if (!inserted) {
      // Moved out first: assigning over a live session would begin its stop under the lock, and
      // that blocks when no thread can be started.
      replaced.emplace(std::move(it->second));
      it->second = std::move(session);
    }
  }
  if (replaced) std::move(*replaced).stop_in_background();
}

std::optional<Session> SessionTable::take(std::string_view label) {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->sessions.find(label);
  if (it == shared_->sessions.end()) return std::nullopt;
  Session session = std::move(it->second);
  shared_->sessions.erase(it);
  return session;
}

std::vector<std::pair<std::string, Session>> SessionTable::take_all() {
  std::lock_guard lock(shared_->mutex);
  std::vector<std::pair<std::string, Session>> all;
  all.reserve(shared_->sessions.size());
  for (auto& [label, session] : shared_->sessions) all.emplace_back(label, std::move(session));
  shared_->sessions.clear();
  return all;
}

std::optional<std::filesystem::path> SessionTable::path_of(std::string_view label) const {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->sessions.find(label);
  if (it == shared_->sessions.end()) return std::nullopt;
  return it->second.path();
}

void stop_all(std::vector<std::pair<std::string, Session>> sessions) {
  // All at once, so stopping lasts as long as the slowest host.
  std::vector<std::thread> stopping;
  stopping.reserve(sessions.size());
  for (auto& [label, session] : sessions) {
    try {
      stopping.emplace_back([session = std::move(session)]() mutable { std::move(session).stop(); });
    } catch (const std::system_error&) {
      std::move(session).stop();
    }
  }
  // Hosts that need 1, 3 and 4 seconds are all joined after about 4, not 8.
  for (auto& thread : stopping) thread.join();
}

}  // namespace quillora::session
