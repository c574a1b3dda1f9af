/*
 * Compares and prints paths name by name, without touching the file system. Links and ".." are not
 * resolved here, so `below` is only meaningful for paths resolved beforehand.
 */
#include "git/paths.h"

#include "base/text.h"

namespace quillora::git::paths {

namespace fs = std::filesystem;

std::optional<fs::path> below(const fs::path& root, const fs::path& path) {
  auto inside = path.begin();
  for (const fs::path& name : root) {
    // A trailing separator shows up as an empty last name: it adds nothing.
    if (name.empty()) continue;
    // Whole names must match: "/work/repo2/a" is not below "/work/repo", though the text begins
    // the same.
    if (inside == path.end() || *inside != name) return std::nullopt;
    ++inside;
  }
  fs::path rest;
  for (; inside != path.end(); ++inside) {
    if (!inside->empty()) rest /= *inside;
  }
  return rest;
}

bool names_git_folder(const fs::path& relative) {
  for (const fs::path& name : relative) {
    // Matches at any depth, as in "sub/.GIT/config", but not ".gitignore".
    if (base::equal_ignoring_ascii_case(name.native(), ".git")) return true;
  }
  return false;
}

std::string joined(const fs::path& relative) {
  std::string out;
  for (const fs::path& name : relative) {
    if (name.empty()) continue;
    if (!out.empty()) out += '/';
    out += base::decode_lossy(name.native());
  }
  return out;
}

}  // namespace quillora::git::paths
