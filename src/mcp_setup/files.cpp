/*
 * Finds each application's configuration file under the home folder, reads it and reports whether
 * the server entry is there and is the one on record. home gives the canonical folder that config
 * searches, and list then runs read, edit with a Query and ownership on each file found.
 */
#include "mcp_setup/files.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "base/text.h"

namespace quillora::mcp_setup {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> account_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no limit, hence the fallback size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return std::nullopt;
  }
  // pw_dir points into the local buffer, so the text is copied before returning.
  return std::string(found->pw_dir);
}

}  // namespace

std::expected<fs::path, std::string> home(const base::Environment& environment) {
  std::optional<std::string> value = environment.get("HOME");
  // Only a missing HOME falls back to the user database; an empty or relative one is refused.
  if (!value) value = account_home();
  const auto refused = std::unexpected(std::string(kNotAvailable));
  if (!value || value->empty() || !fs::path(*value).is_absolute()) return refused;
  std::error_code error;
  // safe_parent compares folders with their canonical form, so a home reached through a link would
  // make config reject every candidate.
  fs::path canonical = fs::canonical(*value, error);
  if (error) return refused;
  return canonical;
}

bool safe_parent(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty() || !path.has_filename()) return false;
  std::error_code error;
  const fs::path canonical = fs::canonical(parent, error);
  if (error) return false;
  auto given = parent.begin();
  auto resolved = canonical.begin();
  for (; given != parent.end() && resolved != canonical.end(); ++given, ++resolved) {
    if (*given != *resolved) return false;
  }
  // Both must end together, or one is only a prefix of the other. If /home/u/.codex links to
  // /mnt/c, the loop already stops at "home" against "mnt".
  return given == parent.end() && resolved == canonical.end();
}

std::optional<fs::path> config(ClientId id, const fs::path& home) {
  for (const auto& candidate : client_candidates(id)) {
    const fs::path path = home / candidate;
    struct stat info {};
    // lstat does not follow a link at the last component, so a linked file is passed over and the
    // next candidate is tried.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (safe_parent(path)) return path;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> read(const fs::path& path) {
  base::ReadOptions options;
  options.max_bytes = kMaxFileBytes;
  options.follow_symlinks = false;
  options.regular_only = true;
  auto text = base::read_file(path, options);
  if (!text) return std::unexpected(text.error().message);
  if (!base::is_valid_utf8(*text)) return std::unexpected(path.string() + ": not valid UTF-8");
  return std::move(*text);
}

fs::path record(const fs::path& config_file) {
  fs::path out = config_file;
  out += ".quillora-mcp";
  return out;
}

std::optional<base::json> ownership(const fs::path& config_file) {
  auto text = read(record(config_file));
  if (!text) return std::nullopt;
  base::StrictOptions options;
  // The JSON editor parses the entry with the same setting, so an entry and its record are read
  // alike before list compares them.
  options.reject_duplicate_keys = false;
  auto parsed = base::parse_strict(*text, options);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::vector<Status> list(const fs::path& home) {
  std::vector<Status> out;
  for (ClientId id : kClients) {
    auto file = config(id, home);
    if (!file) continue;
    Status status{.id = id};
    auto text = read(*file);
    // A file that cannot be read is reported as invalid, just like one that cannot be parsed.
    auto current = text ? edit(id, *text, Query{}) : std::unexpected(std::string(kInvalidConfig));
    if (!current) {
      status.invalid = true;
    } else if (current->entry) {
      status.registered = true;
      auto owned = ownership(*file);
      // Compares parsed values, so whitespace and key order do not matter but the order of "args"
      // does. Without a readable record the entry counts as registered but not managed.
      status.managed = owned && *owned == *current->entry;
    }
    out.push_back(status);
  }
  return out;
}

}  // namespace quillora::mcp_setup
