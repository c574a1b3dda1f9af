#include "present/atomic.h"

#include "present/file_names.h"

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"

namespace quillora::present {
namespace fs = std::filesystem;

fs::path temp_path(const fs::path& target, std::string_view tag) {
  return target.parent_path() / fmt::format(".{}.{}.part", base::decode_lossy(target.filename().native()), tag);
}

std::expected<void, std::string> write_atomic(const fs::path& target, std::string_view bytes, std::string_view tag) {
  // Through a link the sibling lies beside the file that is replaced.
  auto resolved = base::resolve_write_target(target);
  if (!resolved) return std::unexpected(base::decode_lossy(resolved.error()));
  const fs::path sibling = temp_path(*resolved, tag);
  // Every caller's tag holds the process id, so a writer killed in an
  // earlier run left a sibling no later tag matches: sweep those.
  base::remove_stale_siblings(sibling, tag);
  base::AtomicWriteOptions options;
  options.sibling_name = sibling.filename().string();
  // The tag keeps concurrent writers apart; what sits at this name can only
  // be left over from an interrupted write with the same tag.
  options.replace_existing_sibling = true;
  auto written = base::write_atomic(target, bytes, options);
  if (!written) return std::unexpected(base::decode_lossy(written.error()));
  return {};
}

std::string vexa_file_name(std::string_view name) { return offered_file_name(name, ".vexa", "main"); }

}  // namespace quillora::present
