#include "mcp_setup/set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "base/files.h"
#include "base/unique_fd.h"
#include "mcp_setup/files.h"

namespace quillora::mcp_setup {
namespace fs = std::filesystem;

namespace {

// Every change of this process goes one at a time, from the read of the
// file until its fresh status list is built.
std::mutex& edit_lock() {
  static std::mutex lock;
  return lock;
}

// Numbers staged files within this process; the process id parts them from
// other processes.
std::uint64_t next_stage() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

std::unexpected<std::string> failure(std::string_view code) { return std::unexpected(std::string(code)); }

void discard(const fs::path& path) { (void)::unlink(path.c_str()); }

}  // namespace

std::expected<fs::path, std::string> staged(const fs::path& target, std::string_view bytes, mode_t mode) {
  const fs::path path = target.parent_path() / fmt::format(".quillora-mcp-{}-{}.tmp", ::getpid(), next_stage());
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(base::path_error(path, errno));
  auto fail = [&](int code) {
    fd.reset();
    discard(path);
    return std::unexpected(base::path_error(path, code));
  };
  // Exactly the mode asked for, whatever the umask.
  if (::fchmod(fd.get(), mode & 07777) != 0) return fail(errno);
  if (auto written = base::write_all(fd.get(), bytes); !written) return fail(written.error());
  if (::fsync(fd.get()) != 0) return fail(errno);
  return path;
}

std::expected<void, std::string> replace(const fs::path& target, std::string_view expected, std::string_view bytes,
                                         const StepHook& hook) {
  // The file belongs to another application: the rename must not change
  // who may read it, so the replacement takes the file's own mode.
  struct stat info {};
  const mode_t mode = ::lstat(target.c_str(), &info) == 0 ? (info.st_mode & 07777) : mode_t{0600};
  auto stage = staged(target, bytes, mode);
  if (!stage) return failure(kConfigWrite);
  if (hook) hook(Step::kStaged, target);
  auto fail = [&](std::string_view code) {
    discard(*stage);
    return failure(code);
  };
  if (!safe_parent(target)) return fail(kConfigChanged);
  auto current = read(target);
  if (!current || *current != expected) return fail(kConfigChanged);
  if (::rename(stage->c_str(), target.c_str()) != 0) return fail(kConfigWrite);
  return {};
}

std::expected<void, std::string> install_record(const fs::path& config_file, const ServerCommand& command) {
  const fs::path path = record(config_file);
  auto stage = staged(path, command.compact());
  if (!stage) return failure(kConfigWrite);
  const bool linked = ::link(stage->c_str(), path.c_str()) == 0;
  discard(*stage);
  if (!linked) return failure(kConfigWrite);
  return {};
}

std::expected<std::vector<Status>, std::string> set(const fs::path& home, ClientId id,
                                                    const std::optional<ServerCommand>& entry, const StepHook& hook) {
  std::lock_guard lock(edit_lock());
  auto file = config(id, home);
  if (!file) return failure(kNotAvailable);
  auto text = read(*file);
  if (!text) return failure(kInvalidConfig);
  auto current = edit(id, *text, Query{});
  if (!current) return std::unexpected(current.error());

  if (!entry) {
    auto owned = current->entry ? ownership(*file) : std::nullopt;
    // Only an entry the record vouches for is ours to take out.
    if (owned && *owned == *current->entry) {
      auto removed = edit(id, *text, Remove{});
      if (!removed) return std::unexpected(removed.error());
      if (!removed->text) return failure(kInvalidConfig);
      if (auto replaced = replace(*file, *text, *removed->text, hook); !replaced)
        return std::unexpected(replaced.error());
      if (::unlink(record(*file).c_str()) != 0 && errno != ENOENT) return failure(kConfigWrite);
    }
  } else if (!current->entry) {
    // A record without an entry (the user deleted the entry by hand, or a
    // removal could not delete it) vouches for nothing; left in place it
    // would block every registration.
    if (::unlink(record(*file).c_str()) != 0 && errno != ENOENT) return failure(kConfigWrite);
    auto inserted = edit(id, *text, *entry);
    if (!inserted) return std::unexpected(inserted.error());
    if (!inserted->text) return failure(kInvalidConfig);
    if (auto replaced = replace(*file, *text, *inserted->text, hook); !replaced)
      return std::unexpected(replaced.error());
    if (hook) hook(Step::kReplaced, *file);
    if (!install_record(*file, *entry)) {
      // Without its record the entry could never be removed again: put the
      // file back, unless somebody changed it meanwhile.
      if (auto restored = replace(*file, *inserted->text, *text); !restored) return std::unexpected(restored.error());
      return failure(kConfigWrite);
    }
  }
  return list(home);
}

}  // namespace quillora::mcp_setup
