/*
 * Clones a repository into a new folder and lists the decks in it. The address is validated first;
 * the folder name is then cut from the validated text, and the clone runs only when nothing stands
 * at that path. After a successful clone a bounded search gathers the decks, sorting puts the
 * preferred one in front, and that first entry becomes the document to open. Paths stay filesystem
 * paths until the end and are turned into text only for the result and for messages.
 */
#include "git/clone.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "git/ops.h"
#include "git/remote.h"

namespace quillora::git::ops {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFallbackName = "repository";

bool kept_in_name(char32_t scalar) {
  return (scalar >= U'a' && scalar <= U'z') || (scalar >= U'A' && scalar <= U'Z') || (scalar >= U'0' && scalar <= U'9') ||
         scalar == U'_' || scalar == U'-' || scalar == U'.';
}

// Takes the file name alone; ".VEXA" counts as well as ".vexa".
bool is_deck_name(const fs::path& name) {
  const std::string extension = name.extension().string();
  return base::equal_ignoring_ascii_case(extension, ".vexa");
}

}  // namespace

nlohmann::ordered_json to_json(const GitCloneResult& result) {
  nlohmann::ordered_json json;
  json["repoPath"] = result.repo_path;
  json["vexaFiles"] = result.vexa_files;
  json["openedDocument"] = result.opened_document ? nlohmann::ordered_json(*result.opened_document) : nullptr;
  return json;
}

// Works from the right end: "team/deck+art.git/" loses the slash, then everything up to the last
// "/" or ":", then ".git", and "deck+art" becomes "deck-art".
std::string clone_folder_name(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  if (const std::size_t cut = url.find_last_of("/:"); cut != std::string_view::npos) url.remove_prefix(cut + 1);
  if (url.ends_with(".git")) url.remove_suffix(4);
  std::string name;
  for (std::size_t offset = 0; offset < url.size();) {
    const base::Utf8Step step = base::decode_utf8_step(url, offset);
    // One "-" stands for a whole scalar, however many bytes it has. The cast is exact because the
    // kept characters are all ASCII.
    name += kept_in_name(step.scalar) ? static_cast<char>(step.scalar) : '-';
    offset += step.length;
  }
  // Cutting dots at the ends also turns a name such as ".." into the fallback, so the target
  // cannot climb out of the parent folder.
  const std::size_t first = name.find_first_not_of("-.");
  if (first == std::string::npos) return std::string(kFallbackName);
  name = name.substr(first, name.find_last_not_of("-.") - first + 1);
  return name;
}

void collect_vexa_files(const fs::path& folder, int depth, std::vector<fs::path>& found) {
  // With a limit of 3, depths 0, 1 and 2 are read: "a/b/x.vexa" is found, "a/b/c/x.vexa" is not.
  if (depth >= kDeckSearchDepth) return;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return;
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return;
    const fs::directory_entry& entry = *entries;
    std::error_code unreadable;
    // The status of the entry itself is taken, not that of a link's target. Skipping links keeps
    // the search inside the clone and free of link cycles.
    const fs::file_status status = entry.symlink_status(unreadable);
    if (unreadable || fs::is_symlink(status)) continue;
    const std::string name = base::decode_lossy(entry.path().filename().string());
    if (name.starts_with('.') || name == "node_modules") continue;
    if (fs::is_regular_file(status)) {
      if (is_deck_name(entry.path().filename())) found.push_back(entry.path());
    } else if (fs::is_directory(status)) {
      collect_vexa_files(entry.path(), depth + 1, found);
    }
  }
}

void sort_decks(const fs::path& clone, std::vector<fs::path>& decks) {
  // The match is exact in case and place: "Main.vexa" or "sub/main.vexa" is a deck but gets no
  // precedence.
  auto is_main = [&](const fs::path& deck) { return deck.filename() == "main.vexa" && deck.parent_path() == clone; };
  // path comparison goes component by component, each compared as bytes.
  std::ranges::stable_sort(decks, [&](const fs::path& a, const fs::path& b) {
    const bool a_main = is_main(a);
    const bool b_main = is_main(b);
    if (a_main != b_main) return a_main;
    return a.compare(b) < 0;
  });
}

std::expected<GitCloneResult, std::string> clone_repo(const Git& git, std::string_view url, const fs::path& parent,
                                                      const remote::NetworkOptions& network) {
  auto validated = validate_remote_url(url);
  if (!validated) return std::unexpected(validated.error());
  const fs::path target = parent / clone_folder_name(*validated);
  std::error_code error;
  // Any type but not_found refuses the clone, including the one reported when the path could not
  // be examined.
  if (fs::symlink_status(target, error).type() != fs::file_type::not_found) {
    return std::unexpected(fmt::format("Target folder already exists: {}", base::decode_lossy(target.string())));
  }

  auto contacted = remote::clone_url(git, *validated);
  // The "--" ends git's options, so the address and the path after it are taken as operands only.
  auto cloned = remote::git_remote(git, {"clone", "--", *validated, target.string()}, std::nullopt, contacted, network);
  if (!cloned) return std::unexpected(fmt::format("git clone failed: {}", cloned.error().text));
  if (!cloned->status.success()) {
    std::string text = error_output(*cloned);
    return std::unexpected(text.empty() ? std::string("git clone failed") : std::move(text));
  }

  std::vector<fs::path> decks;
  collect_vexa_files(target, 0, decks);
  sort_decks(target, decks);
  GitCloneResult result;
  result.repo_path = base::decode_lossy(target.string());
  for (const fs::path& deck : decks) result.vexa_files.push_back(base::decode_lossy(deck.string()));
  // The list is already sorted, so this is the top "main.vexa" if there is one, else the first
  // deck by path.
  if (!result.vexa_files.empty()) result.opened_document = result.vexa_files.front();
  return result;
}

}  // namespace quillora::git::ops
