/*
 * Confirms which revision a built bundle holds by searching the bytes of its executable for a
 * marker, without running it.
 */
#include "updater_bundle/verify.h"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "app/build_facts.h"
#include "base/files.h"
#include "base/process.h"
#include "updater_bundle/layout.h"

namespace quillora::updater_bundle {

bool contains_revision(std::string_view bytes, std::string_view commit) {
  std::string needle;
  needle.reserve(app::build_facts::kRevisionMarkerPrefix.size() + commit.size());
  // Prefix and commit are searched as one string, so a commit id that stands alone elsewhere in
  // the file does not count.
  needle.append(app::build_facts::kRevisionMarkerPrefix).append(commit);
  const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
  return std::search(bytes.begin(), bytes.end(), searcher) != bytes.end();
}

std::expected<void, std::string> verify_bundle_sha(const std::filesystem::path& bundle, std::string_view commit) {
  auto bytes = base::read_file(bundle / kBundleExecutable);
  if (!bytes) {
    // A code of zero means there is no system error to describe, so the error's own message is
    // used.
    const std::string reason = bytes.error().code != 0 ? base::error_text(bytes.error().code) : bytes.error().message;
    return std::unexpected(fmt::format("Could not read the built app executable: {}", reason));
  }
  if (!contains_revision(*bytes, commit)) {
    return std::unexpected(fmt::format("The built application does not contain the expected revision {}.", commit));
  }
  return {};
}

}  // namespace quillora::updater_bundle
