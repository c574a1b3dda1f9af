/*
 * Lets a window choose a PDF destination and later write bytes there, with a ticket as the link
 * between the two steps, so the write request names no path. The chosen path waits in the
 * desktop's `pdf_targets` table under its ticket, together with the label of the window that
 * asked. Writing takes the entry out before it looks at the body, so a matched ticket serves one
 * attempt, whether or not that succeeds. Forgetting a ticket goes through the same removal.
 */
#include "commands_present/pdf.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "app/desktop.h"
#include "base/staging.h"
#include "commands_git/window_document_path.h"
#include "commands_present/services.h"
#include "diagnostics/diagnostics.h"
#include "present/atomic.h"
#include "present/file_names.h"

namespace quillora::commands_present {

namespace {

// Only this prefix of the body is compared; nothing after it is parsed.
constexpr std::string_view kPdfMagic = "%PDF-";

app::Desktop* desktop_of(const framework::Window& window) {
  const framework::AppHandle app = window.app();
  return app.valid() ? app.try_state<app::Desktop>() : nullptr;
}

// The loop variable is unsigned so that bytes from 128 up compare as large values and are refused,
// not as negative ones.
bool visible_ascii(std::string_view text) {
  for (const unsigned char c : text) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

std::optional<std::string> body_bytes(const framework::Payload& payload) {
  if (const auto* raw = std::get_if<framework::Bytes>(&payload)) return std::string(raw->begin(), raw->end());
  const auto& json = std::get<nlohmann::json>(payload);
  if (!json.is_array()) return std::nullopt;
  std::string bytes;
  bytes.reserve(json.size());
  for (const auto& element : json) {
    // Integers only: fractions, texts and the like are no bytes.
    if (!element.is_number_integer()) return std::nullopt;
    // Unsigned values are capped at 256, the first value out of range, before they become signed:
    // 70000 turns into 256 and is refused below, 200 stays 200.
    const auto value = element.is_number_unsigned() ? std::int64_t(std::min<std::uint64_t>(element.get<std::uint64_t>(), 256))
                                                    : element.get<std::int64_t>();
    if (value < 0 || value > 255) return std::nullopt;
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

}  // namespace

// An unknown ticket and another window's ticket get the same empty answer, so a caller can't tell
// them apart.
std::optional<std::filesystem::path> take_target(app::Desktop& desktop, std::string_view label, std::string_view ticket) {
  return desktop.pdf_targets.with([&](auto& targets) -> std::optional<std::filesystem::path> {
    auto it = targets.find(ticket);
    if (it == targets.end() || it->second.label != label) return std::nullopt;
    // The path has to be moved out first, since the erase destroys the entry that holds it.
    auto path = std::move(it->second.path);
    targets.erase(it);
    return path;
  });
}

std::expected<std::optional<std::string>, std::string> choose_pdf(const framework::Window& window,
                                                                  std::string_view name) {
  app::Desktop* desktop = desktop_of(window);
  if (desktop == nullptr) return std::unexpected(std::string("the application is not ready"));
  const framework::AppHandle app = window.app();
  framework::FileDialog dialog;
  dialog.filters.push_back(framework::FileFilter{"PDF", {"pdf"}});
  dialog.file_name = present::pdf_file_name(name);
  dialog.parent = window.label();
  if (auto document = commands_git::window_document_path(app, window.label())) {
    if (document->has_parent_path()) dialog.directory = document->parent_path();
  }
  auto answer = framework::blocking_save_file(app.dialogs(), std::move(dialog), app::stop_token(app));
  // No answer and an empty path both count as a cancel, which is a success without a ticket, not
  // an error.
  if (!answer || answer->empty()) return std::optional<std::string>{};
  // The ticket joins the next tag and the process id: tag 7 in process 4321 gives "7-4321".
  std::string ticket = fmt::format("{}-{}", desktop->next_tag(), ::getpid());
  desktop->pdf_targets.with([&](auto& targets) {
    targets.insert_or_assign(ticket, app::PdfTarget{window.label(), std::move(*answer)});
  });
  return std::optional<std::string>(std::move(ticket));
}

std::expected<void, std::string> write_pdf(const framework::Window& window, const framework::Payload& payload,
                                           const framework::Headers& headers, diagnostics::Diagnostics* sink) {
  const auto ticket = headers.get(kTicketHeader);
  if (!ticket || !visible_ascii(*ticket)) return std::unexpected(std::string(kNoPdfFileChosen));
  app::Desktop* desktop = desktop_of(window);
  if (desktop == nullptr) return std::unexpected(std::string(kNoPdfFileChosen));
  auto destination = take_target(*desktop, window.label(), *ticket);
  if (!destination) return std::unexpected(std::string(kNoPdfFileChosen));

  // The ticket is spent by now: after a refused body the user has to choose a file again.
  auto bytes = body_bytes(payload);
  if (!bytes || !bytes->starts_with(kPdfMagic)) return std::unexpected(std::string(kNotAPdf));

  const framework::AppHandle app = window.app();
  const base::StagingJournal* journal = app.valid() ? app.try_state<base::StagingJournal>() : nullptr;
  auto written = present::write_atomic(*destination, *bytes, std::string(*ticket), journal);
  if (!written) {
    // Only a failed write reaches the sink; a refused ticket or body returns earlier without a
    // record.
    if (sink != nullptr) sink->write(diagnostics::record::IpcFailure{diagnostics::record::IpcCommand::WritePdf});
    return std::unexpected(written.error());
  }
  return {};
}

void forget_pdf(const framework::Window& window, std::string_view ticket) {
  if (app::Desktop* desktop = desktop_of(window)) (void)take_target(*desktop, window.label(), ticket);
}

}  // namespace quillora::commands_present
