/*
 * Builds addresses under the embedded origin and recognises them by a case-sensitive text prefix,
 * without parsing the URL.
 */
#include "framework/core/embedded.h"

namespace quillora::framework {

// An empty path, or one of slashes only, gives the origin followed by "/".
std::string embedded_url(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string url(kEmbeddedOrigin);
  url += '/';
  url += path;
  return url;
}

bool is_embedded_url(std::string_view url) {
  if (!url.starts_with(kEmbeddedOrigin)) return false;
  auto rest = url.substr(kEmbeddedOrigin.size());
  // "quillora://localhost.evil" or "quillora://localhost:81" is another origin.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace quillora::framework
