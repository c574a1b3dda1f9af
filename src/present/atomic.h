#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// Writing documents and exports so that a reader, or a crash, only ever
// sees the old content or the whole new one; and the default name of a
// deck in the Save dialog.
namespace quillora::base {
class StagingJournal;
}

namespace quillora::present {

// ".{file name}.{tag}.part" beside `target` (the name as text, invalid
// UTF-8 replaced); a staged write to `target` with `tag` has a name that
// begins like it, less the ".part". Pure.
std::filesystem::path temp_path(const std::filesystem::path& target, std::string_view tag);

// Writes `bytes` to a hidden sibling of `target` whose name begins with
// temp_path(target, tag) (less ".part") and goes on in the unpredictable
// shape of base::kBesideUserFile, created new, never through a link, with
// the target's mode; flushes it, renames it over `target` and flushes the
// folder. A target that is a symbolic link stays one and the file it leads
// to is replaced. Siblings of that shape in the folder whose writers are
// gone are removed first. With a journal, the folder is noted there while
// the sibling exists. On failure the sibling is removed and the target left
// as it was; the error is "{target}: {reason}".
std::expected<void, std::string> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                              std::string_view tag, const base::StagingJournal* journal = nullptr);

// Removes from `folder` the siblings of that shape (of any writer of ours:
// documents, exports, base::write_atomic), and of the shapes earlier
// versions staged under, whose writers were killed.
void remove_leftovers(const std::filesystem::path& folder);

// The default file name for a deck named `name` (usually its title): the
// last path piece without control characters or ":", trimmed, without
// leading dots and without a ".vexa"/".VEXA" ending, then ".vexa";
// "main.vexa" when nothing is left.
std::string vexa_file_name(std::string_view name);

}  // namespace quillora::present
