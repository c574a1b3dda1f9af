#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// Writing documents and exports so that a reader, or a crash, only ever
// sees the old content or the whole new one; and the default name of a
// deck in the Save dialog.
namespace quillora::present {

// The hidden sibling ".{file name}.{tag}.part" beside `target` (the name as
// text, invalid UTF-8 replaced). Pure.
std::filesystem::path temp_path(const std::filesystem::path& target, std::string_view tag);

// Writes `bytes` to temp_path(target, tag), flushes it, renames it over
// `target` and flushes the folder. A replaced file keeps its permission
// bits; a target that is a symbolic link stays one and the file it leads to
// is replaced. Siblings in that folder left by writers of any of the
// application's tag kinds ("new-", "saveas-", "import-md-", "import-deck-",
// PDF tickets) that are gone are removed first. On failure the sibling is removed and the target left
// as it was; the error is "{target}: {reason}".
std::expected<void, std::string> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                              std::string_view tag);

// Removes from `folder` the siblings that writes of any of the kinds above,
// or base::write_atomic's own, left when their writer was killed.
void remove_leftovers(const std::filesystem::path& folder);

// The default file name for a deck named `name` (usually its title): the
// last path piece without control characters or ":", trimmed, without
// leading dots and without a ".vexa"/".VEXA" ending, then ".vexa";
// "main.vexa" when nothing is left.
std::string vexa_file_name(std::string_view name);

}  // namespace quillora::present
