#pragma once

// Export folders that a process which is gone left in the temporary folder:
// each can hold hundreds of frames, and nothing else would ever remove them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillora::speech::media {

// The process id in `name` when `name` is exactly an export folder's name
// ("vexa-media-{pid}-{tag}-{id}": decimal numbers as this program writes
// them, and an export id); nothing otherwise.
[[nodiscard]] std::optional<std::string_view> export_folder_pid(std::string_view name);

// Removes from `root` every export folder whose process is gone: only real
// folders (a link is left alone, and nothing is followed through one) owned
// by this user, with their contents. Errors are ignored: what cannot be
// removed now is looked at again on the next start.
void remove_leftover_folders(const std::filesystem::path& root);

// What the name of the staging file an export with the id `id` is
// published through begins with (base::beside_staging_name gives the rest):
// ".vexa-rehearsal-{id}". Its leftovers are swept with every other staged
// file beside a user's file (present::remove_leftovers).
[[nodiscard]] std::string staging_lead(std::string_view id);

}  // namespace quillora::speech::media
