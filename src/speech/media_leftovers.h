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

// The name of the staging file an export with the id `id` is published
// through, beside its destination: ".vexa-rehearsal-{id}.part".
[[nodiscard]] std::string staging_name(std::string_view id);

// Removes from `folder` the staging files of publishes that were killed:
// the name carries no process id, so the writer's lock decides (see
// base/staging.h).
void remove_leftover_staging(const std::filesystem::path& folder);

}  // namespace quillora::speech::media
