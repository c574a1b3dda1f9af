#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/app.h"
#include "framework/core/ipc.h"

namespace quillora::app {
struct Desktop;
}
namespace quillora::diagnostics {
class Diagnostics;
}

// The PDF save path: `choose_pdf` asks where the file goes and remembers
// the answer under a ticket; `write_pdf` writes the page's bytes there once,
// for the window that asked; `forget_pdf` drops a ticket.
namespace quillora::commands_present {

inline constexpr std::string_view kTicketHeader = "x-vexa-ticket";
inline constexpr std::string_view kNoPdfFileChosen = "no-pdf-file-chosen";
inline constexpr std::string_view kNotAPdf = "not-a-pdf";

// The chosen destination of `ticket`, taken out of the table, when the
// ticket was issued to the window `label`; another window's ticket stays.
std::optional<std::filesystem::path> take_target(app::Desktop& desktop, std::string_view label, std::string_view ticket);

// Shows the save dialog, waits for it (blocking: call it on the blocking
// pool; the application's stop cancels the wait) and answers the new
// ticket, or none when the user cancelled.
std::expected<std::optional<std::string>, std::string> choose_pdf(const framework::Window& window,
                                                                  std::string_view name);

// Writes the request's body (raw bytes, or a JSON array of byte values)
// to the destination of the ticket named in its "x-vexa-ticket" header. A
// failed write is recorded in `sink` (none: not recorded). Writes on the
// calling thread: call it on the blocking pool.
std::expected<void, std::string> write_pdf(const framework::Window& window, const framework::Payload& payload,
                                           const framework::Headers& headers, diagnostics::Diagnostics* sink);

// Drops the ticket when it belongs to the window.
void forget_pdf(const framework::Window& window, std::string_view ticket);

}  // namespace quillora::commands_present
