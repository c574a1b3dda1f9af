/*
 * Installs a bundle by copying it beside the target, syncing the copy and then trading the two
 * names in a single rename call. The copy is made in the target's own folder because a rename
 * cannot cross file systems. If the kernel or file system refuses the rename flags, control falls
 * through to two plain renames with a backup. Failures come back as text, while errors in removing
 * leftovers are ignored, so they cannot turn a finished swap into a failed one.
 */
#include "updater_bundle/swap.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/process.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace quillora::updater_bundle {

namespace {

namespace fs = std::filesystem;

void reach(const SwapOptions& options, SwapStep step) {
  if (options.step_hook) options.step_hook(step);
}

// Looks at the entry itself, so a dangling symlink counts as present; following it would report
// that nothing is there.
bool exists_no_follow(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// Removes the old bundle entry by entry, so a test can stop the process
// half-way through and see that the target is not touched by it.
void remove_old_bundle(const fs::path& path, const SwapOptions& options) {
  std::error_code error;
  bool first = true;
  // The status is taken without following links: for a symlink to a folder only the link goes, and
  // the folder's contents stay.
  if (fs::is_directory(fs::symlink_status(path, error))) {
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
      remove_quietly(it->path());
      if (first) reach(options, SwapStep::kRemovingOld);
      first = false;
    }
  }
  remove_quietly(path);
}

// Gives nothing for a path that does not exist, as with the target of a first install.
std::optional<fs::path> resolved(const fs::path& path) {
  std::error_code error;
  auto resolved = fs::canonical(path, error);
  if (error) return std::nullopt;
  return resolved;
}

// Writes the staged copy's data and metadata to disk before it becomes the
// bundle, so a power loss after the exchange cannot leave a half-written one.
void sync_tree(const fs::path& folder) {
  base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // One call flushes the whole file system that holds the folder, instead of an fsync for each
  // file in it.
  if (fd) (void)::syncfs(fd.get());
}

// Makes the renames in `folder` durable.
void sync_folder(const fs::path& folder) {
  base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) (void)::fsync(fd.get());
}

// These codes mean the exchange is not supported here, so the fall-back is worth trying. Another
// error, such as EACCES, ends the swap.
bool flags_refused(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

std::expected<void, std::string> stage_copy(const fs::path& source, const fs::path& staging,
                                            const SwapOptions& options) {
  base::Command copy = base::Command::from_argv(options.copy_tree.argv({source.string(), staging.string()}));
  copy.in = base::Stdio::null();
  copy.out = base::Stdio::inherit();
  copy.err = base::Stdio::inherit();
  base::RunOptions run_options;
  run_options.stop = options.stop;
  auto ran = base::run(copy, run_options);
  if (!ran) return std::unexpected(ran.error().text);
  if (!ran->status.success()) {
    return std::unexpected(fmt::format("{} exited with {}", options.copy_tree.program, ran->status.to_string()));
  }
  return {};
}

std::string swap_failed(int error, std::string_view note = {}) {
  return fmt::format("Failed to swap updated app bundle into place: {}{}", base::error_text(error), note);
}

// The backup and two renames, for file systems that cannot exchange.
std::expected<void, std::string> swap_with_backup(const fs::path& staging, const fs::path& target,
                                                  const fs::path& backup, bool target_exists,
                                                  const SwapOptions& options) {
  if (target_exists) {
    if (::rename(target.c_str(), backup.c_str()) != 0) {
      const int error = errno;
      remove_quietly(staging);
      return std::unexpected(fmt::format("Failed to back up existing app bundle: {}", base::error_text(error)));
    }
    reach(options, SwapStep::kBeforeFinalRename);
  }
  if (::rename(staging.c_str(), target.c_str()) == 0) {
    if (target_exists) remove_quietly(backup);
    return {};
  }
  // Saved at once, since the hook, the rollback and the removal below may all overwrite errno.
  const int error = errno;
  std::string note;
  if (target_exists) {
    reach(options, SwapStep::kBeforeRollback);
    if (::rename(backup.c_str(), target.c_str()) != 0) {
      // The backup is now the only copy of the old bundle, so it is kept and the message says
      // where it is.
      note = fmt::format(" (rollback also failed: {}; previous bundle preserved at {})", base::error_text(errno),
                         backup.string());
    }
  }
  remove_quietly(staging);
  return std::unexpected(swap_failed(error, note));
}

}  // namespace

std::expected<void, std::string> atomic_replace_bundle(const fs::path& source, const fs::path& target,
                                                       const SwapOptions& options) {
  const auto source_real = resolved(source);
  const auto target_real = resolved(target);
  // Both names lead to one bundle, perhaps through a symlink, so there is nothing to replace.
  if (source_real && target_real && *source_real == *target_real) return {};

  const fs::path parent = target.parent_path();
  // A bare name such as "App" has an empty parent, and "/" is its own parent; neither gives a
  // folder to stage in.
  if (parent.empty() || parent == target) return std::unexpected(fmt::format("Invalid install target: {}", target.string()));
  std::error_code made;
  fs::create_directories(parent, made);
  if (made) {
    return std::unexpected(fmt::format("Failed to prepare target directory {}: {}", parent.string(),
                                       base::error_text(made.value())));
  }
  const std::string name = target.filename().string();
  if (name.empty() || !base::is_valid_utf8(name)) {
    return std::unexpected(fmt::format("Invalid bundle name: {}", target.string()));
  }

  const auto pid = static_cast<long>(::getpid());
  const std::uint64_t count = SWAP_COUNTER.fetch_add(1);
  // For target /opt/App, pid 812 and count 0 this is /opt/.App.staging.812.0.
  const fs::path staging = parent / fmt::format(".{}.staging.{}.{}", name, pid, count);
  const fs::path backup = parent / fmt::format(".{}.backup.{}.{}", name, pid, count);
  // An earlier process with the same pid may have died and left these names behind.
  if (exists_no_follow(staging)) remove_quietly(staging);
  if (exists_no_follow(backup)) remove_quietly(backup);

  if (auto copied = stage_copy(source, staging, options); !copied) {
    remove_quietly(staging);
    return std::unexpected(fmt::format("Failed to stage updated app bundle: {}", copied.error()));
  }
  reach(options, SwapStep::kCopied);
  sync_tree(staging);
  const bool target_exists = exists_no_follow(target);
  reach(options, SwapStep::kBeforeExchange);
  if (!options.force_fallback) {
    // With no target seen, RENAME_NOREPLACE makes the call fail if one has appeared since the
    // check, rather than overwrite it.
    const unsigned flags = target_exists ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), flags) == 0) {
      sync_folder(parent);
      reach(options, SwapStep::kAfterExchange);
      // The old bundle now sits at the staging name.
      if (target_exists) remove_old_bundle(staging, options);
      return {};
    }
    const int error = errno;
    if (!flags_refused(error)) {
      remove_quietly(staging);
      return std::unexpected(swap_failed(error));
    }
  }
  auto swapped = swap_with_backup(staging, target, backup, target_exists, options);
  if (swapped) sync_folder(parent);
  return swapped;
}

}  // namespace quillora::updater_bundle
