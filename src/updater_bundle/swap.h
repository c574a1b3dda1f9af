#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "base/tools.h"

namespace quillora::updater_bundle {

// Numbers the swaps of this process, so two swaps never share a staging or
// backup name.
inline std::atomic<std::uint64_t> SWAP_COUNTER{0};

// Points in a swap where a test may look at (or interrupt) the target.
enum class SwapStep {
  kCopied,           // the staged copy is complete, not yet synced
  kBeforeExchange,   // synced; the target is still the old bundle
  kAfterExchange,    // the new bundle is in place, the old one at the staging name
  kRemovingOld,      // part of the old bundle is already removed
  kBeforeFinalRename,  // fall-back only: the old bundle is at the backup name
  kBeforeRollback,     // fall-back only: the final rename failed
};

struct SwapOptions {
  // Copies the source to the staging folder: `copy_tree.argv({from, to})`.
  base::ToolCommand copy_tree = base::ToolPaths{}.copy_tree;
  // Ends the copy when the application quits.
  std::stop_token stop{};
  // Called at each step; none in the application.
  std::function<void(SwapStep)> step_hook{};
  // Acts as if the file system refused the atomic exchange, so the plain
  // renames with a backup run.
  bool force_fallback = false;
};

// Puts `source` in the place of `target` through a hidden staging copy
// beside the target. An existing target is exchanged with the staged copy
// in one step, so the target is the whole old or the whole new bundle at
// every moment, whatever ends the process; the old bundle is then removed.
// Only where the file system cannot exchange, the old bundle is first moved
// to a hidden backup and moved back when the new one cannot be put in place.
[[nodiscard]] std::expected<void, std::string> atomic_replace_bundle(const std::filesystem::path& source,
                                                                     const std::filesystem::path& target,
                                                                     const SwapOptions& options = {});

}  // namespace quillora::updater_bundle
