/*
 * Builds before-and-after pairs for two kinds of diff: HEAD against the work tree for one path,
 * and a commit against its first parent for the files it changed. A side is absent, holds the
 * bytes, or, past kMaxDiffSideBytes, has only a size. Git's sides come from show_side, the work
 * tree's from an opened descriptor, and build_diff_result joins each pair. Paths are checked
 * before either source is asked for them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <charconv>

#include "base/process_io.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "git/paths.h"
#include "git/status.h"

namespace quillora::git::status {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Counts names as git lists them, before validation, so a name skipped later still uses up a
// place.
constexpr std::size_t kMaxCommitFiles = 20;
constexpr std::size_t kMinShaDigits = 4;
constexpr std::size_t kMaxShaDigits = 40;

// What `git show <object>` printed, at most kMaxDiffSideBytes of it: a
// larger object is measured instead. Absent when the object does not exist.
RunResult show_side(const Git& git, const fs::path& root, const std::string& object, DiffSide& side) {
  // A git that could not run and a non-zero exit both leave the side absent; the returned result
  // lets a caller tell them apart.
  auto shown = run_capped(git, command(git, {"show", object}, root), kMaxDiffSideBytes);
  if (!shown || !shown->status.success()) {
    side = DiffSide::absent();
    return shown;
  }
  if (!shown->out_truncated) {
    side = DiffSide::of(std::move(shown->out));
    return shown;
  }
  // One past the limit stands when the size cannot be had, so it still reads as too large.
  // from_chars leaves the value alone on failure and stops at the first non-digit, so a newline
  // after 1234 does no harm.
  std::uint64_t size = kMaxDiffSideBytes + 1;
  if (auto measured = run_in(git, root, {"cat-file", "-s", object}); measured && measured->status.success()) {
    const std::string text = decode_output(measured->out);
    (void)std::from_chars(text.data(), text.data() + text.size(), size);
  }
  side = DiffSide::measured(size);
  return shown;
}

DiffSide show_object(const Git& git, const fs::path& root, const std::string& object) {
  DiffSide side;
  (void)show_side(git, root, object, side);
  return side;
}

std::optional<fs::path> path_of_descriptor(int fd) {
  std::error_code error;
  fs::path resolved = fs::read_symlink(fmt::format("/proc/self/fd/{}", fd), error);
  if (error) return std::nullopt;
  return resolved;
}

// The work-tree side of a diff. The file is opened once and every check is
// made on that descriptor, so a link swapped after the path was checked
// cannot redirect the read; O_NONBLOCK keeps a named pipe from holding the
// caller.
// A file larger than a diff reads is only measured.
std::expected<DiffSide, std::string> read_work_tree_file(const paths::CheckedPath& checked) {
  const fs::path file = checked.canonical_root / checked.normalized;
  base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return DiffSide::absent();
  auto resolved = path_of_descriptor(fd.get());
  if (!resolved) return DiffSide::absent();
  // A path refused here ends the diff with an error, whereas a file that cannot be opened is
  // merely an absent side.
  if (auto inside = paths::check_resolved(checked.canonical_root, *resolved); !inside) {
    return std::unexpected(inside.error());
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return DiffSide::absent();
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > kMaxDiffSideBytes) return DiffSide::measured(size);
  // The size seen above may be out of date by the end of the read. When grew is set, the text read
  // is dropped and the size asked again.
  bool grew = false;
  std::string read = base::read_to_end(fd.get(), kMaxDiffSideBytes, &grew);
  if (grew) return DiffSide::measured(::fstat(fd.get(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : kMaxDiffSideBytes + 1);
  return DiffSide::of(std::move(read));
}

// Takes 4 to 40 hex digits: "abc" is refused, "abcd" passes. An id that passes cannot begin with a
// dash, which git would read as an option, nor bring a colon or caret into the object names built
// from it.
bool is_commit_id(std::string_view id) {
  if (id.size() < kMinShaDigits || id.size() > kMaxShaDigits) return false;
  for (char c : id) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// `diff-tree -z --name-only`: one NUL-terminated name per file, bytes as
// they are (names may begin or end with spaces).
std::vector<std::string> changed_names(std::string_view out) {
  std::vector<std::string> names;
  while (!out.empty() && names.size() < kMaxCommitFiles) {
    const auto end = out.find('\0');
    const std::string_view name = out.substr(0, end);
    out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
    if (!name.empty()) names.push_back(base::decode_lossy(name));
  }
  return names;
}

}  // namespace

Json to_json(const GitCommitDiffResult& diff) {
  Json files = Json::array();
  for (const GitDiffResult& file : diff.files) files.push_back(git::to_json(file));
  Json out = Json::object();
  out["sha"] = diff.sha;
  out["summary"] = diff.summary;
  out["files"] = std::move(files);
  return out;
}

std::expected<GitDiffResult, std::string> diff_in_repo(const Git& git, const fs::path& root, std::string_view path,
                                                       const DiffHooks& hooks) {
  auto checked = paths::check_repo_path(root, path);
  if (!checked) return std::unexpected(checked.error());
  if (hooks.after_validation) hooks.after_validation();

  DiffSide before;
  auto head = show_side(git, root, fmt::format("HEAD:{}", checked->normalized), before);
  // Fails only when git could not be run. A file that HEAD lacks makes git exit non-zero, and the
  // diff goes on with an absent before side.
  if (!head) return std::unexpected(fmt::format("git show failed: {}", head.error().text));

  auto after = read_work_tree_file(*checked);
  if (!after) return std::unexpected(after.error());
  return build_diff_result(std::move(checked->normalized), before, *after);
}

std::expected<GitCommitDiffResult, std::string> commit_diff_in_repo(const Git& git, const fs::path& root,
                                                                    std::string_view sha) {
  const std::string id(base::trim(sha));
  if (!is_commit_id(id)) return std::unexpected("invalid commit sha");

  auto subject = run_in(git, root, {"show", "-s", "--format=%s", id});
  if (!subject) return std::unexpected(fmt::format("git show failed: {}", subject.error().text));
  if (!subject->status.success()) return std::unexpected(error_output(*subject));

  // --root makes a first commit list its files, where diff-tree would otherwise print nothing; -r
  // names the files inside directories, not the directories.
  auto listed = run_in(git, root,
                       {"-c", "core.quotePath=false", "diff-tree", "--no-commit-id", "--name-only", "-r", "--root",
                        "-z", id});
  if (!listed) return std::unexpected(fmt::format("git diff-tree failed: {}", listed.error().text));
  if (!listed->status.success()) return std::unexpected(error_output(*listed));

  // The sha is the trimmed id as given, so a short one stays short.
  GitCommitDiffResult diff{id, decode_output(subject->out), {}};
  for (const std::string& name : changed_names(listed->out)) {
    auto normalized = validate_repo_path(root, name);
    if (!normalized) continue;
    // An added file has no object under the parent, and a first commit has no parent, so before is
    // absent; a deleted file leaves after absent. For "abcd" and "a.txt" the objects are
    // "abcd^:a.txt" and "abcd:a.txt".
    auto before = show_object(git, root, fmt::format("{}^:{}", id, *normalized));
    auto after = show_object(git, root, fmt::format("{}:{}", id, *normalized));
    diff.files.push_back(build_diff_result(std::move(*normalized), before, after));
  }
  return diff;
}

}  // namespace quillora::git::status
