#include "kept_copies/kept_copies.h"

#include <cstring>

#include <fmt/format.h>

#include "app/desktop.h"
#include "diagnostics/diagnostics.h"
#include "kept_copies/record.h"

namespace quillora::kept_copies {
namespace fs = std::filesystem;

namespace {

// Only its owner reads a copy whose deck cannot vouch for more.
constexpr mode_t kOwnerOnly = 0600;

std::string cannot_keep(const fs::path& document, CopyKind kind, int code) {
  return fmt::format("{} could not be kept beside {} ({}).",
                     kind == CopyKind::kChangedOnDisk ? "The version on disk" : "Your edits",
                     document.filename().string(), std::strerror(code));
}

void log_to_diagnostics(Problem problem) {
  diagnostics::write(diagnostics::record::KeptCopy{problem == Problem::kNotNoted
                                                      ? diagnostics::record::KeptCopyProblem::NotNoted
                                                      : diagnostics::record::KeptCopyProblem::FolderNotFlushed});
}

}  // namespace

Keeper::Keeper(std::optional<fs::path> record, NamingCalls calls, std::function<void(Problem)> log)
    : record_(std::move(record)), calls_(std::move(calls)), log_(log ? std::move(log) : log_to_diagnostics) {}

std::expected<fs::path, std::string> Keeper::keep(const fs::path& document, CopyKind kind, std::string_view bytes,
                                                  mode_t mode, Told told) const {
  auto written = write_beside(document, kind, bytes, mode, calls_);
  if (!written) return std::unexpected(cannot_keep(document, kind, written.error()));
  // The copy is there: a folder that would not flush is no reason to say
  // it is not (a retry would only make a second one).
  if (written->folder_not_flushed) log_(Problem::kFolderNotFlushed);
  if (told == Told::kAtNextStart && (!record_ || !note(*record_, written->path))) log_(Problem::kNotNoted);
  return written->path;
}

std::expected<fs::path, std::string> Keeper::keep_edits(const fs::path& document, std::string_view text,
                                                        Told told) const {
  auto deck = OpenDeck::open(document);
  return keep(document, CopyKind::kUnsavedEdits, text, deck ? deck->mode() : kOwnerOnly, told);
}

std::expected<fs::path, std::string> Keeper::keep_version_on_disk(const fs::path& document) const {
  const auto refused = [&](const std::string& why) {
    return std::unexpected(fmt::format("The version on disk could not be read to keep it: {}: {}.", document.string(), why));
  };
  auto deck = OpenDeck::open(document);
  if (!deck) return refused(deck.error());
  auto bytes = deck->read();
  if (!bytes) return refused(bytes.error());
  return keep(document, CopyKind::kChangedOnDisk, *bytes, deck->mode(), Told::kInTheWindow);
}

std::expected<std::optional<fs::path>, std::string> Keeper::keep_handed_over(const fs::path& document,
                                                                            std::string_view text) const {
  auto deck = OpenDeck::open(document);
  if (deck && deck->size() == static_cast<off_t>(text.size())) {
    // The save that the bound cut short may have got there after all.
    if (auto bytes = deck->read(); bytes && *bytes == text) return std::nullopt;
  }
  return keep(document, CopyKind::kUnsavedEdits, text, deck ? deck->mode() : kOwnerOnly, Told::kAtNextStart);
}

std::vector<fs::path> Keeper::take_untold() const { return record_ ? take(*record_) : std::vector<fs::path>{}; }

Keeper keeper_of(const framework::AppHandle& app) {
  const auto* desktop = app.try_state<app::Desktop>();
  std::optional<fs::path> record;
  if (desktop != nullptr && desktop->recent_file) record = desktop->recent_file->parent_path() / "kept-copies";
  return Keeper(std::move(record));
}

std::expected<std::optional<fs::path>, std::string> keep_handed_over(const framework::AppHandle& app,
                                                                    const fs::path& document, std::string_view text) {
  return keeper_of(app).keep_handed_over(document, text);
}

}  // namespace quillora::kept_copies
