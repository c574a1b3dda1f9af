#include "present/atomic.h"

#include "present/file_names.h"

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"

namespace quillora::present {
namespace fs = std::filesystem;

namespace {

// The tags the application writes with ("#" the counter, "@" the process
// id): new deck, Save As, converted document, imported package, PDF ticket.
constexpr std::string_view kTagShapes[] = {"new-#-@", "saveas-#-@", "import-md-#-@", "import-deck-@-#", "#-@"};

}  // namespace

fs::path temp_path(const fs::path& target, std::string_view tag) {
  return target.parent_path() / fmt::format(".{}.{}.part", base::decode_lossy(target.filename().native()), tag);
}

std::expected<void, std::string> write_atomic(const fs::path& target, std::string_view bytes, std::string_view tag) {
  // Through a link the sibling lies beside the file that is replaced.
  auto resolved = base::resolve_write_target(target);
  if (!resolved) return std::unexpected(base::decode_lossy(resolved.error()));
  const fs::path sibling = temp_path(*resolved, tag);
  // Every tag holds its writer's process id, so a writer killed in this or
  // an earlier run left a sibling no later tag matches: any save to the
  // folder sweeps those of every kind.
  base::remove_stale_staging(sibling.parent_path().empty() ? fs::path(".") : sibling.parent_path(), kTagShapes);
  base::AtomicWriteOptions options;
  options.sibling_name = sibling.filename().string();
  // The tag keeps concurrent writers apart; what sits at this name can only
  // be left over from an interrupted write with the same tag.
  options.replace_existing_sibling = true;
  auto written = base::write_atomic(target, bytes, options);
  if (!written) return std::unexpected(base::decode_lossy(written.error()));
  return {};
}

void remove_leftovers(const fs::path& folder) {
  static constexpr std::string_view kWithOwn[] = {"new-#-@", "saveas-#-@", "import-md-#-@", "import-deck-@-#", "#-@",
                                                  "tmp-@-#"};
  base::remove_stale_staging(folder, kWithOwn);
}

std::string vexa_file_name(std::string_view name) { return offered_file_name(name, ".vexa", "main"); }

}  // namespace quillora::present
