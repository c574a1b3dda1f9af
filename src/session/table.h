#pragma once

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

#include "session/session.h"

namespace quillora::session {

// The session host of each window that shows a document, by window label,
// at most one per window. A cheap handle: copies share one table, so the
// application state can hold it and register it with the framework
// (`app.manage(table)`) for `commands_git::window_document_path`.
class SessionTable {
 public:
  using Map = std::map<std::string, Session, std::less<>>;

  SessionTable();

  // Stores `session` for `label`; a session it replaces is stopped in the
  // background.
  void insert(std::string label, Session session);
  // Removes and returns the session of `label`.
  [[nodiscard]] std::optional<Session> take(std::string_view label);
  // Removes and returns every session.
  [[nodiscard]] std::vector<std::pair<std::string, Session>> take_all();

  // A copy of the document path of `label`'s session.
  [[nodiscard]] std::optional<std::filesystem::path> path_of(std::string_view label) const;

  // Runs `work` with the table locked: for lookups that must see a
  // consistent table. Keep it short, and never start or stop a host in it.
  template <typename Work>
  decltype(auto) with_locked(Work&& work) const {
    std::lock_guard lock(shared_->mutex);
    return std::forward<Work>(work)(shared_->sessions);
  }

 private:
  struct Shared {
    mutable std::mutex mutex;
    Map sessions;
  };
  std::shared_ptr<Shared> shared_;
};

// Stops every session at once, each on a thread of its own (in turn when no
// thread can be had), and returns when all have stopped.
void stop_all(std::vector<std::pair<std::string, Session>> sessions);

}  // namespace quillora::session
