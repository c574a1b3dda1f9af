#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/app.h"

// The copies a window kept beside its deck, from both sides of a conflict:
// the version on disk the user chose to save over is copied byte for byte,
// and every copy is noted so that the next start can say where the copies
// are when the window that made them went away at once.
namespace quillora::commands_doc {

// Copies the bytes the deck holds now into "{stem} (changed on disk){ext}"
// beside it (the first free name); the path written.
std::expected<std::filesystem::path, std::string> keep_disk_copy(const std::filesystem::path& document);

// Where the copies not yet shown are listed: "kept-copies" in the
// configuration folder; none before set-up.
std::optional<std::filesystem::path> kept_copies_record(const framework::AppHandle& app);

// Notes `copy` in that list; a failure only loses the reminder.
void note_copy(const framework::AppHandle& app, const std::filesystem::path& copy);

// The noted copies that still exist, each given once.
std::vector<std::filesystem::path> take_noted_copies(const framework::AppHandle& app);

}  // namespace quillora::commands_doc
