#include "present/atomic.h"

#include "present/file_names.h"

#include <fmt/format.h>

#include "base/files.h"
#include "base/staging.h"
#include "base/text.h"

namespace quillora::present {
namespace fs = std::filesystem;

namespace {

// ".{file name}.{tag}": what the hidden sibling's name begins with.
std::string sibling_lead(const fs::path& target, std::string_view tag) {
  return fmt::format(".{}.{}", base::decode_lossy(target.filename().native()), tag);
}

}  // namespace

fs::path temp_path(const fs::path& target, std::string_view tag) {
  return target.parent_path() / (sibling_lead(target, tag) + ".part");
}

std::expected<void, std::string> write_atomic(const fs::path& target, std::string_view bytes, std::string_view tag,
                                              const base::StagingJournal* journal) {
  // Through a link the sibling lies beside the file that is replaced.
  auto resolved = base::resolve_write_target(target);
  if (!resolved) return std::unexpected(base::decode_lossy(resolved.error()));
  base::AtomicWriteOptions options;
  // The tag says what the write is for; the name base adds after it is
  // one no person types and no one else can foresee, so nothing planted
  // can sit at it, and only such names are ever swept.
  options.sibling_lead = sibling_lead(*resolved, tag);
  options.journal = journal;
  auto written = base::write_atomic(target, bytes, options);
  if (!written) return std::unexpected(base::decode_lossy(written.error()));
  return {};
}

void remove_leftovers(const fs::path& folder) {
  base::remove_stale_staged(folder, base::kSweptBesideUserFile);
}

std::string vexa_file_name(std::string_view name) { return offered_file_name(name, ".vexa", "main"); }

}  // namespace quillora::present
