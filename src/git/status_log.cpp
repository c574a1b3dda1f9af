/*
 * Turns the output of git log into commit summaries and those into JSON. log_in_repo asks for one
 * line per commit, parse_commit splits it with fields, and the order of the placeholders in the
 * format must match the indexes read there.
 */
#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"
#include "git/status.h"

namespace quillora::git::status {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::uint64_t kMaxLogLimit = 30;
// The same byte as %x1f in the log format; the two must change together.
constexpr std::string_view kFieldSeparator = "\x1f";

// Returns at least one part, even for an empty line, so parse_commit may read parts[0] unchecked.
// Empty fields between separators are kept, which holds later indexes in place.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  while (true) {
    const auto at = line.find(kFieldSeparator);
    out.push_back(line.substr(0, at));
    if (at == std::string_view::npos) return out;
    line.remove_prefix(at + kFieldSeparator.size());
  }
}

std::optional<GitCommitSummary> parse_commit(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  const auto parts = fields(line);
  if (parts[0].empty()) return std::nullopt;
  auto field = [&](std::size_t index) { return std::string(index < parts.size() ? parts[index] : ""); };
  GitCommitSummary commit;
  commit.sha = field(0);
  // Seven characters of the full hash serve only when the line has no second field.
  commit.short_sha = parts.size() > 1 ? field(1) : std::string(base::cut_scalars(commit.sha, 7));
  commit.summary = field(2);
  commit.author = field(3);
  commit.relative_time = field(4);
  return commit;
}

}  // namespace

Json to_json(const GitCommitSummary& commit) {
  Json out = Json::object();
  out["sha"] = commit.sha;
  out["shortSha"] = commit.short_sha;
  out["summary"] = commit.summary;
  out["author"] = commit.author;
  out["relativeTime"] = commit.relative_time;
  return out;
}

std::expected<std::vector<GitCommitSummary>, std::string> log_in_repo(const Git& git, const fs::path& root,
                                                                      std::uint64_t limit) {
  // A limit of 0 becomes 1, and 100 becomes 30.
  limit = std::clamp<std::uint64_t>(limit, 1, kMaxLogLimit);
  auto log = run_in(git, root, {"log", fmt::format("-n{}", limit), "--format=%H%x1f%h%x1f%s%x1f%an%x1f%cr"});
  if (!log) return std::unexpected(fmt::format("git log failed: {}", log.error().text));
  std::vector<GitCommitSummary> commits;
  // A git that ran but failed gives an empty list, not an error, as in a repository with no
  // commits yet.
  if (!log->status.success()) return commits;
  const std::string text = base::decode_lossy(log->out);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    if (auto commit = parse_commit(rest.substr(0, end))) commits.push_back(std::move(*commit));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return commits;
}

}  // namespace quillora::git::status
