#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/app.h"

// New decks and Save As: the deck Save dialog, the atomic write and the
// hand-over to the opener.
namespace quillora::commands_doc {

// The text of a new deck: one page titled Untitled.
inline constexpr std::string_view kNewDeckText = "+++\n[title: Untitled]\n";
inline constexpr std::string_view kNewDeckName = "main";

// The folder of the document window `label` shows.
std::optional<std::filesystem::path> folder_for_window(const framework::AppHandle& app,
                                                       const std::optional<std::string>& label);

// "{prefix}-{counter}-{pid}", the counter taken from the application state.
std::string write_tag(const framework::AppHandle& app, std::string_view prefix);

// Asks where, writes `content` (or the new-deck text) there and opens it
// for `label`: true when written, false when cancelled, or the write's
// error.
std::expected<bool, std::string> create_and_open(const framework::AppHandle& app,
                                                 const std::optional<std::string>& label,
                                                 const std::optional<std::string>& name,
                                                 const std::optional<std::string>& content);

// Save As from window `label`: the copy opens like a document opened from
// the system, and the window keeps its own document.
std::expected<bool, std::string> save_as(const framework::AppHandle& app, const std::string& label,
                                         std::string_view name, std::string_view content);

}  // namespace quillora::commands_doc
