/*
 * Thin access to the session table in Desktop for the code that opens documents. Reads that span
 * the whole table, and the choice of a window, run inside with_locked; the others pass straight
 * through to one table call.
 */
#include "open/sessions.h"

#include "app/desktop.h"

namespace quillora::open::sessions {

std::vector<theme::WindowDocument> documents(app::Desktop& desktop) {
  // Labels and paths are copied out under the lock, so the list stays usable afterwards but may
  // fall behind the table.
  return desktop.sessions.with_locked([](const session::SessionTable::Map& table) {
    std::vector<theme::WindowDocument> found;
    for (const auto& [label, session] : table) found.emplace_back(label, session.path());
    return found;
  });
}

std::optional<std::filesystem::path> document_of(app::Desktop& desktop, std::string_view label) {
  return desktop.sessions.path_of(label);
}

std::optional<std::string> choose_window(app::Desktop& desktop,
                                         const std::function<std::optional<std::string>(const Taken&)>& choose) {
  // The predicate refers to the locked table, so `choose` must not keep it after returning.
  return desktop.sessions.with_locked([&](const session::SessionTable::Map& table) {
    return choose([&](std::string_view label) { return table.contains(label); });
  });
}

void store(app::Desktop& desktop, const std::string& label, session::Session session) {
  desktop.sessions.insert(label, std::move(session));
}

}  // namespace quillora::open::sessions
