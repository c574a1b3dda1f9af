#include "mcp_setup/set.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "base/files.h"
#include "base/staging.h"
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

std::unexpected<std::string> failure(std::string_view code) { return std::unexpected(std::string(code)); }

}  // namespace

std::expected<base::StagedFile, std::string> staged(const fs::path& target, std::string_view bytes) {
  // Beside another application's file, in a folder others may write to:
  // a name nobody can foresee, of the one shape the start-up sweep knows.
  auto name = base::beside_staging_name("." + target.filename().string());
  if (!name) return std::unexpected(base::path_error(target, name.error()));
  const fs::path path = target.parent_path() / *name;
  auto file = base::StagedFile::create(path, 0600);
  if (!file) return std::unexpected(base::path_error(path, file.error()));
  if (auto written = file->write(bytes); !written) return std::unexpected(base::path_error(path, written.error()));
  if (auto synced = file->finish(); !synced) return std::unexpected(base::path_error(path, synced.error()));
  return std::move(*file);
}

std::expected<void, std::string> replace(const fs::path& target, std::string_view expected, std::string_view bytes,
                                         const StepHook& hook) {
  // The file holds the other application's credentials: whatever mode it
  // had, only its owner may read the new one.
  auto stage = staged(target, bytes);
  if (!stage) return failure(kConfigWrite);
  if (hook) hook(Step::kStaged, target);
  if (!safe_parent(target)) return failure(kConfigChanged);
  auto current = read(target);
  if (!current || *current != expected) return failure(kConfigChanged);
  if (!stage->rename_to(target)) return failure(kConfigWrite);
  return {};
}

std::expected<void, std::string> install_record(const fs::path& config_file, const ServerCommand& command) {
  const fs::path path = record(config_file);
  auto stage = staged(path, command.compact());
  if (!stage) return failure(kConfigWrite);
  if (!stage->link_to(path)) return failure(kConfigWrite);
  return {};
}

void remove_leftovers(const fs::path& home) {
  std::vector<fs::path> folders;
  for (ClientId id : kClients) {
    for (const auto& candidate : client_candidates(id)) {
      fs::path folder = (home / candidate).parent_path();
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
    }
  }
  for (const auto& folder : folders) base::remove_stale_staged(folder, base::kSweptBesideUserFile);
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
