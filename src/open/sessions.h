#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "open/theme.h"
#include "session/session.h"

namespace quillora::app {
struct Desktop;
}

// The session table of `Desktop` as the document opener reads and fills
// it.
namespace quillora::open::sessions {

// (label, document path) of every session, in table order.
std::vector<theme::WindowDocument> documents(app::Desktop& desktop);
// The document shown in window `label`.
std::optional<std::filesystem::path> document_of(app::Desktop& desktop, std::string_view label);
// Runs `choose` with the table locked and a predicate telling which labels
// already have a session, so the choice sees one consistent table.
using Taken = std::function<bool(std::string_view)>;
std::optional<std::string> choose_window(app::Desktop& desktop,
                                         const std::function<std::optional<std::string>(const Taken&)>& choose);
// Stores `session` for `label`; one it replaces is released (its host sees
// its input close and ends).
void store(app::Desktop& desktop, const std::string& label, session::Session session);

}  // namespace quillora::open::sessions
