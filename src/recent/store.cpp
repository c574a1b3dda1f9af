/*
 * Keeps the list of recent documents in order and moves it between memory and its JSON file. load
 * and push both uphold the list's rules: no path twice, newest first, no more than the limit.
 * Paths are compared by components, while path_text gives the form used for the file and the page.
 * Two further helpers make the texts shown for an entry.
 */
#include "recent/store.h"

#include <algorithm>
#include <system_error>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"

namespace quillora::recent {
namespace fs = std::filesystem;

namespace {

bool contains(const RecentList& list, const fs::path& path) {
  return std::ranges::any_of(list, [&](const fs::path& entry) { return base::same_path(entry, path); });
}

// The sibling the new list is written to first: the file's extension
// replaced by "json.next".
fs::path next_sibling(const fs::path& file) {
  fs::path next = file;
  next.replace_extension("json.next");
  return next;
}

}  // namespace

std::string path_text(const fs::path& path) { return base::decode_lossy(path.native()); }

RecentList load(const fs::path& file) {
  auto bytes = base::read_file(file);
  if (!bytes || !base::is_valid_utf8(*bytes)) return {};
  // With exceptions off, malformed text gives a discarded value, which is not an array and so ends
  // in the empty list below.
  auto parsed = base::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array()) return {};
  RecentList list;
  for (const auto& element : parsed) {
    // All elements are checked before the first is taken: one that is not a string voids the whole
    // file, while a relative or repeated path further down is merely skipped.
    if (!element.is_string()) return {};
  }
  for (const auto& element : parsed) {
    fs::path path(element.get<std::string>());
    // The file runs from newest to oldest, so of two equal paths the newer place is kept.
    if (path.is_absolute() && !contains(list, path)) list.push_back(std::move(path));
    if (list.size() == kMaxEntries) break;
  }
  return list;
}

// Removing first turns a repeat into a move: pushing c onto a, b, c gives c, a, b. `path` must not
// refer to an element of `list`, because the removal shifts elements under it.
void push(RecentList& list, const fs::path& path) {
  forget(list, path);
  list.insert(list.begin(), path);
  if (list.size() > kMaxEntries) list.resize(kMaxEntries);
}

void forget(RecentList& list, const fs::path& path) {
  std::erase_if(list, [&](const fs::path& entry) { return base::same_path(entry, path); });
}

std::string serialise(const RecentList& list) {
  if (list.empty()) return "[]";
  base::json array = base::json::array();
  // The lossy text matters here: dump throws on invalid UTF-8.
  for (const auto& path : list) array.push_back(path_text(path));
  return array.dump(2);
}

std::expected<void, std::string> save(const fs::path& file, const RecentList& list) {
  if (file.has_parent_path()) {
    std::error_code error;
    // Succeeds without change when the folder already exists, so each save can call it.
    fs::create_directories(file.parent_path(), error);
    if (error) return std::unexpected(base::path_error(file.parent_path(), error.value()));
  }
  base::AtomicWriteOptions options;
  options.sibling_name = next_sibling(file).filename().string();
  // A sibling left by a crash must not block every later save.
  options.replace_existing_sibling = true;
  // The list names the user's files: readable by its owner only, also when
  // an earlier version left it open to others.
  options.mode = 0600;
  options.exact_mode = true;
  return base::write_atomic(file, serialise(list), options);
}

std::string label(const fs::path& path) {
  std::string name = path_text(path.filename());
  fs::path folder = path.parent_path().filename();
  // For "/talk.vexa" the parent is "/", whose file name is empty, so the name stands alone.
  if (path.has_parent_path() && !folder.empty()) return name + " — " + path_text(folder);
  return name;
}

std::string shown_place(const fs::path& folder, const std::optional<fs::path>& home) {
  // A home of "/" has no relative part and is ignored; otherwise every absolute folder would be
  // shown under "~".
  if (home && home->is_absolute() && home->has_relative_path()) {
    auto home_parts = base::path_components(home->native());
    auto folder_parts = base::path_components(folder.native());
    // Whole components are compared, so "/home/me" does not cover "/home/metoo". For
    // "/home/me/talks/spring" the two parts left over give "~/talks/spring".
    if (folder_parts.size() >= home_parts.size() &&
        std::equal(home_parts.begin(), home_parts.end(), folder_parts.begin())) {
      if (folder_parts.size() == home_parts.size()) return "~";
      std::string rest;
      for (auto it = folder_parts.begin() + static_cast<std::ptrdiff_t>(home_parts.size()); it != folder_parts.end();
           ++it) {
        if (!rest.empty()) rest += '/';
        rest += *it;
      }
      return "~/" + base::decode_lossy(rest);
    }
  }
  return path_text(folder);
}

}  // namespace quillora::recent
