/*
 * Keeps one JSON file per recent document in a folder and gives back those that still match the
 * list. A snapshot goes through bounded and serialise on its way to disk, and through parse and
 * bounded on its way back. File names are hashes of the path text, so store, load, prune and
 * forget meet at the same file only when they start from the same spelling. No state is held in
 * memory between calls; the folder is all they share.
 */
#include "recent/previews.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <set>
#include <system_error>

#include "base/files.h"
#include "base/hash.h"
#include "base/json.h"
#include "base/text.h"

namespace quillora::recent::previews {
namespace fs = std::filesystem;

namespace {

// The padding sign "=" is left out on purpose: acceptable_image counts it apart, and one in the
// middle of the text has to fail.
bool is_base64_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// An optional text member: absent or null gives none; another type fails.
std::expected<std::optional<std::string>, std::string> text_member(const base::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::unexpected(fmt::format("\"{}\" is not a string", key));
  return it->get<std::string>();
}

template <typename Number>
std::expected<std::optional<Number>, std::string> number_member(const base::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  // Negative numbers and fractions are not unsigned integers to the parser.
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() > std::numeric_limits<Number>::max()) {
    return std::unexpected(fmt::format("\"{}\" is out of range", key));
  }
  return static_cast<Number>(it->get<std::uint64_t>());
}

std::string file_name_of(std::string_view path_text) {
  // The hash is padded with zeros to 16 digits, so names have one length. The result depends on
  // the exact text: "/d//a.vexa" and "/d/a.vexa" give different files.
  return fmt::format("{:016x}.json", base::fnv1a_64(path_text));
}

}  // namespace

bool acceptable_image(std::string_view image) {
  // Padded base64 comes in groups of four, so the shortest text that passes has 12 characters
  // although the minimum is 11.
  if (image.size() < kMinImageBytes || image.size() > kMaxImageBytes || image.size() % 4 != 0) return false;
  if (!image.starts_with(kPngPrefix)) return false;
  std::size_t end = image.find_last_not_of('=');
  // What follows the last other character is padding, at most two signs. In "iVBORw0KGgo=" that
  // character is at index 10 of 12, which leaves 12 - 10 - 1 = 1.
  if (end == std::string_view::npos || image.size() - end - 1 > 2) return false;
  // Checks the text up to and including the last character before the padding. Only the form is
  // checked: the data is not decoded, so a text that passes need not be a complete image.
  return std::all_of(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(end) + 1, is_base64_letter);
}

// Works on a copy and drops a member that breaks its rule instead of failing, so one bad member
// does not cost the whole snapshot. The path and the two numbers pass through unchanged.
Snapshot Snapshot::bounded() const {
  Snapshot out = *this;
  out.title.reset();
  if (title) {
    // Trimming comes before the cut so that leading blanks do not use up the scalar limit; a title
    // of blanks alone becomes absent.
    std::string_view trimmed = base::trim(*title);
    if (!trimmed.empty()) out.title = std::string(base::cut_scalars(trimmed, kMaxTitleScalars));
  }
  if (preview_source && (preview_source->empty() || preview_source->size() > kMaxSourceBytes)) {
    out.preview_source.reset();
  }
  if (preview_image && !acceptable_image(*preview_image)) out.preview_image.reset();
  return out;
}

std::string serialise(const Snapshot& snapshot) {
  base::ordered_json object = base::ordered_json::object();
  object["path"] = snapshot.path;
  if (snapshot.title) object["title"] = *snapshot.title;
  if (snapshot.page_count) object["pageCount"] = *snapshot.page_count;
  if (snapshot.modified_ms) object["modifiedMs"] = *snapshot.modified_ms;
  if (snapshot.preview_source) object["previewSource"] = *snapshot.preview_source;
  if (snapshot.preview_image) object["previewImage"] = *snapshot.preview_image;
  return base::dump_lossy(object);
}

std::expected<Snapshot, std::string> parse(std::string_view text) {
  auto parsed = base::parse_strict(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected("not an object");
  auto path = parsed->find("path");
  if (path == parsed->end() || !path->is_string()) return std::unexpected("\"path\" is missing");

  Snapshot snapshot;
  snapshot.path = path->get<std::string>();
  auto title = text_member(*parsed, "title");
  auto source = text_member(*parsed, "previewSource");
  auto image = text_member(*parsed, "previewImage");
  auto pages = number_member<std::uint32_t>(*parsed, "pageCount");
  auto modified = number_member<std::uint64_t>(*parsed, "modifiedMs");
  // The five members are read first and checked together; the first failure in this order is the
  // one reported. The pointers refer to the results above, which live until the function returns.
  for (const auto* error : {title ? nullptr : &title.error(), source ? nullptr : &source.error(),
                            image ? nullptr : &image.error(), pages ? nullptr : &pages.error(),
                            modified ? nullptr : &modified.error()}) {
    if (error != nullptr) return std::unexpected(*error);
  }
  // Each result is known to hold a value from here on; reading one before the loop has passed
  // would be undefined for a failed member.
  snapshot.title = *title;
  snapshot.preview_source = *source;
  snapshot.preview_image = *image;
  snapshot.page_count = *pages;
  snapshot.modified_ms = *modified;
  return snapshot;
}

fs::path snapshot_file(const fs::path& folder, std::string_view path_text) {
  return folder / file_name_of(path_text);
}

// The order matters: the list is checked before the folder is created, so an unlisted path leaves
// no trace on disk, and pruning waits for a successful write, so a failed store removes no other
// snapshot.
std::expected<bool, std::string> store(const fs::path& folder, const RecentList& list, const Snapshot& snapshot) {
  const fs::path path(snapshot.path);
  auto listed = std::ranges::find_if(list, [&](const fs::path& entry) { return base::same_path(entry, path); });
  if (listed == list.end()) return false;
  if (auto made = base::create_private_dir(folder); !made) return std::unexpected(made.error());

  // Filed under the list's spelling of the path, the one prune and load
  // look for: "/d//a.vexa" stored for a listed "/d/a.vexa" would otherwise
  // be pruned the moment it was written.
  const fs::path file = snapshot_file(folder, path_text(*listed));
  base::AtomicWriteOptions options;
  // The stem of "{hash}.json" is the hash, so the sibling is "{hash}.json.next" and each document
  // has its own.
  options.sibling_name = file.stem().string() + ".json.next";
  // A sibling left by an interrupted store is simply replaced.
  options.replace_existing_sibling = true;
  options.mode = 0600;
  options.exact_mode = true;
  if (auto written = base::write_atomic(file, serialise(snapshot.bounded()), options); !written) {
    return std::unexpected(written.error());
  }
  // Besides snapshots of paths that left the list, this clears siblings that interrupted stores
  // left behind, since their names are not among the kept ones.
  prune(folder, list);
  return true;
}

// Each listed path is handled by itself: a file that is absent, too large, not UTF-8 or malformed
// is skipped without an error, and the rest still load.
Loaded load(const fs::path& folder, const RecentList& list) {
  Loaded loaded;
  for (const auto& listed : list) {
    const fs::path file = snapshot_file(folder, path_text(listed));
    std::error_code error;
    auto size = fs::file_size(file, error);
    // Skips an oversized file before any of it is read.
    if (error || size > kMaxFileBytes) continue;
    // The cap holds in the read itself too: the file may have grown since
    // its size was taken.
    base::ReadOptions options;
    options.max_bytes = kMaxFileBytes;
    options.regular_only = true;
    auto bytes = base::read_file(file, options);
    if (!bytes || !base::is_valid_utf8(*bytes)) continue;
    auto snapshot = parse(*bytes);
    // The name is only a hash, so the path inside the file has to confirm that the snapshot
    // belongs to this document; two paths with equal hashes would share a file.
    if (!snapshot || !base::same_path(fs::path(snapshot->path), listed)) continue;
    // Keyed by the list's spelling, which may differ from the one in the file.
    loaded.emplace_back(listed, snapshot->bounded());
  }
  return loaded;
}

// The pointer leads into `loaded` and lasts only while that vector is alive and unchanged. Null
// means there is no snapshot.
const Snapshot* find(const Loaded& loaded, const fs::path& path) {
  for (const auto& [listed, snapshot] : loaded) {
    if (base::same_path(listed, path)) return &snapshot;
  }
  return nullptr;
}

void prune(const fs::path& folder, const RecentList& list) {
  std::set<std::string> kept;
  // Names are built the same way as in store and load, so comparing file names is enough and no
  // file has to be opened. With an empty list nothing is kept and every file goes.
  for (const auto& listed : list) kept.insert(file_name_of(path_text(listed)));
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  // A folder that does not exist yet ends here; there is nothing to remove.
  if (error) return;
  for (const auto& entry : entries) {
    if (kept.contains(entry.path().filename().string())) continue;
    // unlink never removes a folder, so sub-folders stay as they are.
    (void)::unlink(entry.path().c_str());
  }
}

// The file name comes from this exact spelling, so pass the path as the list holds it.
void forget(const fs::path& folder, const fs::path& path) {
  (void)::unlink(snapshot_file(folder, path_text(path)).c_str());
}

}  // namespace quillora::recent::previews
