/*
 * Carries out a window's git commands by resolving the window label to its document, the document
 * to its repository root, and running the matching git operation there. The lookups come first, so
 * a window without a document or repository is answered before the operation starts. Commands that
 * only read then give an empty result, while those that change or send something refuse with an
 * error. `WindowRun` supplies the git for the operation and ties it to the window's stop; pulling
 * also holds back saves through the save gate.
 */
#include "commands_git/commands.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands_git/repository.h"
#include "commands_git/save_gate.h"
#include "commands_git/window_document_path.h"
#include "commands_git/window_runs.h"
#include "git/ops.h"
#include "kept_copies/names.h"

namespace quillora::commands_git {

std::expected<git::status::GitStatusResult, std::string> git_status(const framework::AppHandle& app,
                                                                   std::string_view label) {
  // The document is kept apart from the root because the answer tells "no document" from "document
  // outside a repository"; `window_document_and_repo` would merge the two.
  auto document = window_document_path(app, label);
  // Named rather than temporary: both the root search and the status read below use its git.
  const WindowRun run(app, label);
  const git::Git& git = run.git();
  auto root = document ? git::status::find_repo_root(git, *document) : std::nullopt;
  if (!root) {
    git::status::GitStatusResult outside;
    outside.has_document = document.has_value();
    return outside;
  }
  auto status = git::status::status_in_repo(git, *root);
  if (!status) return status;
  // A root is only ever found from a document, so `document` holds a value here.
  status->current_document = git::status::document_in_repo(*root, *document);
  return status;
}

std::expected<std::vector<git::status::GitCommitSummary>, std::string> git_log(const framework::AppHandle& app,
                                                                               std::string_view label,
                                                                               std::optional<std::uint64_t> limit) {
  auto found = window_document_and_repo(app, label);
  if (!found) return std::vector<git::status::GitCommitSummary>{};
  // Only an absent limit becomes 10; an explicit 0 is passed on as 0.
  return git::status::log_in_repo(WindowRun(app, label).git(), found->root, limit.value_or(kDefaultLogLimit));
}

std::expected<std::string, std::string> git_set_remote(const framework::AppHandle& app, std::string_view label,
                                                       std::string_view url) {
  auto root = window_repo_root(app, label);
  if (!root) return std::unexpected(kNotInRepository);
  // The temporary `WindowRun` lives until the end of the full expression, so it covers the whole
  // git operation.
  return git::ops::set_origin_remote(WindowRun(app, label).git(), *root, url);
}

// Starts from the plain refusal and returns it unchanged when the status cannot be read or lists
// no kept copy, so the user gets a reason either way.
std::string pull_refusal(const git::Git& git, const std::filesystem::path& root) {
  std::string refusal = git::ops::kPullWithChanges;
  auto status = git::status::status_in_repo(git, root);
  if (!status) return refusal;
  std::vector<std::string> copies;
  for (const auto& change : status->changes) {
    // Both tests must hold: a change with another status is left out even if its name looks like a
    // kept copy's.
    if (change.status == "?" && kept_copies::is_kept_copy(change.path)) copies.push_back(fmt::format("\"{}\"", change.path));
  }
  if (copies.empty()) return refusal;
  // With one copy `a.md` the text after the refusal reads "a.md" is a copy ... look at it; with
  // `a.md` and `b.md` it reads "a.md", "b.md" are copies ... look at them.
  return fmt::format(
      "{} {} {} kept beside a deck so that no edits were lost: look at {}, then move {} out of the repository "
      "or delete {}, and pull again.",
      refusal, fmt::join(copies, ", "), copies.size() == 1 ? "is a copy" : "are copies",
      copies.size() == 1 ? "it" : "them", copies.size() == 1 ? "it" : "them", copies.size() == 1 ? "it" : "them");
}

std::expected<void, std::string> git_pull(const framework::AppHandle& app, std::string_view label) {
  auto root = window_repo_root(app, label);
  if (!root) return std::unexpected(kNotInRepository);
  const WindowRun run(app, label);
  // No save of a deck in this repository lands between git's check of the
  // work tree and its writes, nor writes over what was pulled.
  auto hold = save_gate_of(app)->hold_for_pull(*root, run.git().stop, kPullWaitsForSave,
                                               [app](std::string_view window) { return app.window(window).has_value(); });
  // Reached when the window's git is stopped or a running save outlasts `kPullWaitsForSave`;
  // nothing has been pulled yet.
  if (!hold) return std::unexpected(hold.error());
  auto pulled = git::ops::pull_in_repo(run.git(), *root, network_of(app));
  // The error is recognised by its exact text, so rewording it on the way here would lose the
  // names of the copies. The hold still stands while `pull_refusal` reads the status; other errors
  // pass through as they are.
  if (!pulled && pulled.error() == git::ops::kPullWithChanges) return std::unexpected(pull_refusal(run.git(), *root));
  return pulled;
}

std::expected<void, std::string> git_push(const framework::AppHandle& app, std::string_view label) {
  auto root = window_repo_root(app, label);
  if (!root) return std::unexpected(kNotInRepository);
  // Takes no hold on the save gate, unlike `git_pull`, so saves may go on while the push runs.
  return git::ops::push_in_repo(WindowRun(app, label).git(), *root, network_of(app));
}

std::expected<std::vector<git::branch::GitBranch>, std::string> git_list_branches(const framework::AppHandle& app,
                                                                                 std::string_view label) {
  auto root = window_repo_root(app, label);
  if (!root) return std::vector<git::branch::GitBranch>{};
  return git::branch::list_branches_in_repo(WindowRun(app, label).git(), *root);
}

std::expected<std::string, std::string> git_create_branch(const framework::AppHandle& app, std::string_view label,
                                                          std::string_view name) {
  auto root = window_repo_root(app, label);
  if (!root) return std::unexpected(kNotInRepository);
  return git::branch::create_branch_in_repo(WindowRun(app, label).git(), *root, name);
}

std::expected<std::string, std::string> git_switch_branch(const framework::AppHandle& app, std::string_view label,
                                                          std::string_view name) {
  auto root = window_repo_root(app, label);
  if (!root) return std::unexpected(kNotInRepository);
  return git::branch::switch_branch_in_repo(WindowRun(app, label).git(), *root, name);
}

std::expected<std::string, std::string> git_commit(const framework::AppHandle& app, std::string_view label,
                                                   std::string_view message,
                                                   const std::optional<std::vector<std::string>>& paths) {
  auto root = window_repo_root(app, label);
  if (!root) return std::unexpected(kNotInRepository);
  // Absent and empty paths become the same empty list, so `commit_in_repo` cannot tell them apart.
  return git::ops::commit_in_repo(WindowRun(app, label).git(), *root, message,
                                  paths.value_or(std::vector<std::string>{}));
}

std::expected<void, std::string> git_discard_file(const framework::AppHandle& app, std::string_view label,
                                                  std::string_view path) {
  auto root = window_repo_root(app, label);
  if (!root) return std::unexpected(kNotInRepository);
  return git::ops::discard_file_in_repo(WindowRun(app, label).git(), *root, path);
}

// Looks for no existing root, so a document already inside a repository is not refused.
std::expected<void, std::string> git_init(const framework::AppHandle& app, std::string_view label) {
  auto document = window_document_path(app, label);
  if (!document) return std::unexpected(kInitWithoutDocument);
  // A bare `deck.md` has no parent path and is refused; `/a/deck.md` gives the folder `/a`.
  if (!document->has_parent_path()) return std::unexpected(kNoDocumentFolder);
  return git::ops::init_repo(WindowRun(app, label).git(), document->parent_path());
}

}  // namespace quillora::commands_git
