/*
 * Sorts addresses by parsing them: one test tells whether a load remains in the window, the other
 * whether its scheme suits the desktop's opener.
 */
#include "framework/core/navigation.h"

#include "base/url.h"
#include "framework/core/embedded.h"

namespace quillora::framework {

bool navigation_stays(std::string_view url, std::string_view native_url) {
  if (is_embedded_url(url)) return true;
  const auto target = base::parse_url(url);
  // An embedded `native_url` has no outside origin to share, so such a window keeps only the
  // embedded targets accepted above; an address that fails to parse never stays.
  const auto own = base::parse_url(native_url);
  // same_origin is false for opaque origins (data:, about:, file:).
  return target && own && !is_embedded_url(native_url) && base::same_origin(*target, *own);
}

bool opens_outside(std::string_view url) {
  const auto parsed = base::parse_url(url);
  if (!parsed) return false;
  return parsed->scheme == "http" || parsed->scheme == "https" || parsed->scheme == "mailto";
}

}  // namespace quillora::framework
