/*
 * Builds a repository's status from the output of several git runs and turns it into JSON.
 * `status_in_repo` asks for the branch and the changes first, and a run there that cannot start
 * ends it with an error. The upstream counts and the origin come after; when git has no answer for
 * them, their fields keep their defaults. `find_repo_root` gives the canonical root that
 * `document_in_repo` needs for its comparison.
 */
#include "git/status.h"

#include <fmt/format.h>

#include <charconv>

#include "base/text.h"
#include "git/paths.h"

namespace quillora::git::status {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// An absent text becomes JSON null, so its key is still written.
Json optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

// The first match wins: "AD", added and then deleted, gives "D", and "AM" gives "A". A move ("R ")
// or a conflict such as "UU" falls through to "M".
std::string change_letter(char x, char y) {
  if (x == '?' && y == '?') return "?";
  if (x == 'D' || y == 'D') return "D";
  if (x == 'A' || y == 'A') return "A";
  return "M";
}

// `status --porcelain=v1 -z`: one NUL-terminated record per file, "XY path",
// the path as raw bytes (nothing quoted or escaped). A move or copy is
// followed by one more record holding its old path.
std::vector<GitChange> parse_changes(std::string_view out) {
  std::vector<GitChange> changes;
  bool old_path_follows = false;
  while (!out.empty()) {
    const auto end = out.find('\0');
    const std::string_view record = out.substr(0, end);
    out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
    // Comes before the length test, because an old path stands alone without status letters and
    // may be shorter than four bytes.
    if (old_path_follows) {
      old_path_follows = false;
      continue;
    }
    // Two letters, a space and a path of at least one byte; `substr(3)` below relies on this.
    if (record.size() < 4) continue;
    const char x = record[0];
    const char y = record[1];
    changes.push_back(GitChange{base::decode_lossy(record.substr(3)), change_letter(x, y)});
    // Either column can report the move. The records "R  b.txt" and "a.txt" give one change,
    // "b.txt" with "M".
    old_path_follows = x == 'R' || x == 'C' || y == 'R' || y == 'C';
  }
  return changes;
}

// Splits at Unicode white space. The views point into `text`, so the caller must keep it alive
// while using them.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const base::Utf8Step step = base::decode_utf8_step(text, offset);
    if (base::is_white_space(step.scalar)) {
      // Within a run of white space `offset` equals `start`, so no empty word is added.
      if (offset > start) out.push_back(text.substr(start, offset - start));
      start = offset + step.length;
    }
    offset += step.length;
  }
  // The last word has no white space after it to close it in the loop.
  if (offset > start) out.push_back(text.substr(start));
  return out;
}

// Reads a whole word as a count, allowing one leading "+", which `from_chars` does not take
// itself. "+5" gives 5; "++5", "-5", "5x" and 4294967296, one past the 32-bit range, give none.
std::optional<std::uint32_t> read_count(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty() || word.front() == '+' || word.front() == '-') return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

void read_upstream(const Git& git, const fs::path& root, GitStatusResult& status) {
  // The left count is commits only the upstream has, the right one those only HEAD has: "2 5"
  // means 2 behind and 5 ahead. A branch without an upstream makes git fail, which leaves the
  // fields as they are.
  auto counted = run_in(git, root, {"rev-list", "--left-right", "--count", "@{u}...HEAD"});
  if (!counted || !counted->status.success()) return;
  const std::string decoded = base::decode_lossy(counted->out);
  const auto counts = words(decoded);
  if (counts.size() < 2) return;
  auto behind = read_count(counts[0]);
  auto ahead = read_count(counts[1]);
  if (!behind || !ahead) return;
  // Set together once both counts have been read, so `has_upstream` never stands beside half a
  // result.
  status.behind = *behind;
  status.ahead = *ahead;
  status.has_upstream = true;
}

void read_origin(const Git& git, const fs::path& root, GitStatusResult& status) {
  auto origin = run_in(git, root, {"remote", "get-url", "origin"});
  if (!origin || !origin->status.success()) return;
  std::string url = decode_output(origin->out);
  if (url.empty()) return;
  status.has_origin = true;
  status.origin_url = std::move(url);
}

}  // namespace

Json to_json(const GitChange& change) {
  Json out = Json::object();
  out["path"] = change.path;
  out["status"] = change.status;
  return out;
}

Json to_json(const GitStatusResult& status) {
  Json changes = Json::array();
  for (const GitChange& change : status.changes) changes.push_back(to_json(change));
  Json out = Json::object();
  // `ordered_json` keeps keys in the order they are added, so moving a line here changes the order
  // of the output.
  out["inRepo"] = status.in_repo;
  out["branch"] = status.branch;
  out["changes"] = std::move(changes);
  out["ahead"] = status.ahead;
  out["behind"] = status.behind;
  out["hasUpstream"] = status.has_upstream;
  out["hasOrigin"] = status.has_origin;
  out["originUrl"] = optional_text(status.origin_url);
  out["hasDocument"] = status.has_document;
  out["currentDocument"] = optional_text(status.current_document);
  out["truncated"] = status.truncated;
  return out;
}

std::optional<fs::path> find_repo_root(const Git& git, const fs::path& path) {
  std::error_code error;
  fs::path folder = path;
  if (!fs::is_directory(path, error)) {
    // A bare name such as "a.txt" has no folder part to run git in.
    if (path.parent_path().empty()) return std::nullopt;
    folder = path.parent_path();
  }
  auto top = run_in(git, folder, {"rev-parse", "--show-toplevel"});
  if (!top || !top->status.success()) return std::nullopt;
  const std::string text = decode_output(top->out);
  if (text.empty()) return std::nullopt;
  // Links are resolved so that the root can be compared with other canonical paths.
  fs::path root = fs::canonical(fs::path(text), error);
  if (error) return std::nullopt;
  return root;
}

std::expected<GitStatusResult, std::string> status_in_repo(const Git& git, const fs::path& root,
                                                           std::size_t list_cap) {
  GitStatusResult status;
  status.in_repo = true;
  status.has_document = true;

  auto branch = run_in(git, root, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!branch) return std::unexpected(fmt::format("git rev-parse failed: {}", branch.error().text));
  // Git fails here in a repository without commits. The fallback is the word git itself prints for
  // a detached HEAD, so both cases read the same.
  status.branch = branch->status.success() ? decode_output(branch->out) : "HEAD";

  auto changes = run_capped(
      git, command(git, {"-c", "core.quotePath=false", "status", "--porcelain=v1", "-z", "-uall"}, root),
      list_cap);
  if (!changes) return std::unexpected(fmt::format("git status failed: {}", changes.error().text));
  if (!changes->status.success()) return std::unexpected(error_output(*changes));
  // A cut list without a single NUL becomes empty, as npos + 1 wraps to 0. A cut between a move
  // and its old path loses nothing, since the move's own record comes first.
  std::string_view listed = changes->out;
  // A list cut at the cap keeps its whole records only.
  if (changes->out_truncated) listed = listed.substr(0, listed.rfind('\0') + 1);
  status.changes = parse_changes(listed);
  status.truncated = changes->out_truncated;

  read_upstream(git, root, status);
  read_origin(git, root, status);
  return status;
}

std::optional<std::string> document_in_repo(const fs::path& root, const fs::path& document) {
  std::error_code error;
  // A document reached through a link is judged by where the link leads, not by where it stands.
  const fs::path canonical = fs::canonical(document, error);
  if (error) return std::nullopt;
  auto relative = paths::below(root, canonical);
  if (!relative) return std::nullopt;
  std::string text = paths::joined(*relative);
  // The root itself leaves no names and is no document.
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace quillora::git::status
