/*
 * Stores the remembered client names as a small JSON file and reads them back. Reading checks the
 * folder, then fetches the file within its size limit, then parses it, and the first step that
 * fails decides the answer. Saving creates the folder if needed, checks it in the same way,
 * narrows its mode and replaces the file through a staged sibling. No set of names is kept between
 * calls, so the caller holds the current one and passes all of it to each save.
 */
#include "mcp/remembered.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/staging.h"
#include "base/text.h"

namespace quillora::mcp::remembered {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kNotPrivateDir = "the MCP folder is not a private directory";
constexpr std::string_view kNotPrivateFile = "the file is not a private regular file";
constexpr std::string_view kTooLarge = "the file is too large";
constexpr std::string_view kTooMany = "the file lists too many names";

// Staged file names must differ between every save of the process, also
// between two bridges on one folder.
// The temporaries' names: ".remembered-{pid}-{n}.tmp".
constexpr base::StagingPattern kStaging{".remembered-", "@-#", ".tmp"};

// The folder exactly as it is (no link followed): a directory of ours.
std::expected<void, std::string> check_folder(const struct stat& st) {
  // Both callers pass an lstat result, so a symbolic link fails S_ISDIR even when it points to a
  // directory of ours.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::unexpected(std::string(kNotPrivateDir));
  return {};
}

std::expected<Names, std::string> parse(std::string_view bytes) {
  auto value = base::parse_strict(bytes);
  if (!value) return std::unexpected(value.error());
  std::vector<std::string> listed;
  base::RecordReader record(*value, "struct Stored", {"names"}, {.deny_unknown_fields = true});
  record.field("names", listed);
  if (auto done = record.finish(); !done) return std::unexpected(done.error());
  Names names;
  for (auto& name : listed) {
    if (valid_name(name)) names.insert(std::move(name));
  }
  // Counted after invalid names and repeats are gone: 70 entries with 10 repeats make 60 names and
  // pass, while 65 different valid ones refuse the whole file.
  if (names.size() > kMaxNames) return std::unexpected(std::string(kTooMany));
  return names;
}

// Creates the missing folders of `folder` with mode 0700 (before the umask).
std::expected<void, std::string> create_folders(const fs::path& folder) {
  std::vector<fs::path> missing;
  // Collects from the deepest folder up. For /a/b/c with only /a present, missing holds /a/b/c and
  // /a/b, and the reversed loop below creates /a/b first.
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    struct stat st {};
    // Any lstat failure counts as missing here; if the cause is something else, mkdir reports it.
    if (::lstat(at.c_str(), &st) == 0) break;
    missing.push_back(at);
    // The root is its own parent, so without this the walk would not end there.
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Something else may have created the folder since the lstat. That is accepted, because save
    // looks at the result again.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(base::path_error(*it, errno));
  }
  return {};
}

}  // namespace

// Applied both before a name is stored and when the file is read, so a stored name is not dropped
// on the next run.
bool valid_name(std::string_view name) {
  return !base::is_blank(name) && base::scalar_count(name) <= kMaxNameScalars && !base::contains_control(name);
}

std::expected<Names, ReadFailure> read(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    // Copied at once, since building the message could change errno.
    int code = errno;
    return std::unexpected(ReadFailure{code == ENOENT, base::path_error(folder, code)});
  }
  if (auto fits = check_folder(st); !fits) return std::unexpected(ReadFailure{false, fits.error()});
  auto bytes = base::read_private_file(folder / kFileName, kMaxFileBytes);
  if (!bytes) {
    using Kind = base::ReadError::Kind;
    const base::ReadError& error = bytes.error();
    // Each kind has to return: leaving the switch would reach parse(*bytes) with no bytes there.
    switch (error.kind) {
      case Kind::kNotRegular:
      case Kind::kNotPrivate: return std::unexpected(ReadFailure{false, std::string(kNotPrivateFile)});
      case Kind::kTooLarge: return std::unexpected(ReadFailure{false, std::string(kTooLarge)});
      case Kind::kIo: return std::unexpected(ReadFailure{error.not_found(), error.message});
    }
  }
  auto names = parse(*bytes);
  if (!names) return std::unexpected(ReadFailure{false, std::move(names.error())});
  return std::move(*names);
}

std::string text(const Names& names) {
  // The loop's layout would leave an empty line between the brackets for an empty set.
  if (names.empty()) return "{\n  \"names\": []\n}";
  std::string out = "{\n  \"names\": [\n";
  bool first = true;
  for (const auto& name : names) {
    if (!first) out += ",\n";
    first = false;
    out += "    ";
    // dump() adds the quotes and escapes the name, so a quote or backslash in it cannot break the
    // file.
    out += base::json(name).dump();
  }
  out += "\n  ]\n}";
  return out;
}

std::expected<void, std::string> save(const fs::path& folder, const Names& names) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT) return std::unexpected(base::path_error(folder, errno));
    if (auto made = create_folders(folder); !made) return made;
    // The first lstat filled in nothing useful, so the new folder is examined before check_folder
    // judges it.
    if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(base::path_error(folder, errno));
  }
  if (auto fits = check_folder(st); !fits) return fits;
  // Comes after the owner check, and covers a folder that already existed with a wider mode.
  if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(base::path_error(folder, errno));

  base::AtomicWriteOptions options;
  // The name must follow kStaging, the pattern remove_leftovers looks for; with another one,
  // temporaries of interrupted saves would stay.
  options.sibling_name = base::staging_name(kStaging.prefix, kStaging.suffix);
  options.mode = 0600;
  options.sync_file = true;
  return base::write_atomic(folder / kFileName, text(names), options);
}

void remove_leftovers(const fs::path& folder) {
  const base::StagingPattern patterns[] = {kStaging};
  base::remove_stale_staged(folder, patterns);
}

}  // namespace quillora::mcp::remembered
