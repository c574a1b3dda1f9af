#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/json.h"
#include "mcp_setup/client.h"

// Finding, reading and listing the agent applications' files. Nothing is
// kept between calls: every listing reads the files again.
namespace quillora::mcp_setup {

// Configuration files and records larger than this are refused.
inline constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

// The canonical home folder: HOME from the snapshot, else the account's
// home in the user database. "not-available" when there is none, it is
// relative, or it cannot be resolved.
std::expected<std::filesystem::path, std::string> home(const base::Environment& environment);

// True when `path` has a parent whose canonical form is the parent as
// given: no folder reached through a link, no "..".
bool safe_parent(const std::filesystem::path& path);

// The first candidate of `id` under `home` that is a regular file (not a
// link) in a safe folder.
std::optional<std::filesystem::path> config(ClientId id, const std::filesystem::path& home);

// A configuration file or record: regular, not through a link at its last
// component, never blocking on a special file, at most 16 MiB of UTF-8.
// The error says why.
std::expected<std::string, std::string> read(const std::filesystem::path& path);

// The ownership record beside a configuration file: its name with
// ".quillora-mcp" appended.
std::filesystem::path record(const std::filesystem::path& config_file);

// The parsed record of `config_file`; none when it is missing, unreadable
// or not JSON.
std::optional<base::json> ownership(const std::filesystem::path& config_file);

// The status of every application that has a configuration file, in table
// order.
std::vector<Status> list(const std::filesystem::path& home);

}  // namespace quillora::mcp_setup
