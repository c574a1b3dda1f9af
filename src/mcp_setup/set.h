#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/staging.h"
#include "mcp_setup/client.h"

// Changing an agent application's file: staged beside it, synced, checked
// against what was read, renamed over it; and the ownership record that
// proves an entry is ours.
namespace quillora::mcp_setup {

// Points between the steps of a change, for tests that change the files
// there. The application passes no hook.
enum class Step {
  kStaged,    // a replacement is staged; the target is read again next
  kReplaced,  // a registration replaced the file; the record is made next
};
using StepHook = std::function<void(Step, const std::filesystem::path& target)>;

// Writes `bytes` to a new file beside `target` (".quillora-mcp-", process
// id, "-", counter, ".tmp"), mode exactly 0600, synced. Nothing is left on
// failure, nor when the value is dropped.
std::expected<base::StagedFile, std::string> staged(const std::filesystem::path& target, std::string_view bytes);

// Moves `bytes` over `target` if it still holds `expected`; the new file
// has mode 0600 whatever the old one had:
// "config-changed" when it does not (or cannot be read, or its folder moved),
// "config-write" when the bytes cannot be staged or renamed.
std::expected<void, std::string> replace(const std::filesystem::path& target, std::string_view expected,
                                         std::string_view bytes, const StepHook& hook = {});

// Creates the ownership record of `config_file` holding `command`; never
// over an existing file. "config-write" on failure.
std::expected<void, std::string> install_record(const std::filesystem::path& config_file, const ServerCommand& command);

// Removes the staged files that writers killed in the middle of a change
// left beside any of the applications' files under `home`.
void remove_leftovers(const std::filesystem::path& home);

// Registers `entry` in the file of `id` (or removes ours when `entry` is
// none) and returns the fresh status list, or a setup error code. One
// change at a time in this process.
std::expected<std::vector<Status>, std::string> set(const std::filesystem::path& home, ClientId id,
                                                    const std::optional<ServerCommand>& entry,
                                                    const StepHook& hook = {});

}  // namespace quillora::mcp_setup
