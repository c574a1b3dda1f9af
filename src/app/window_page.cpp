/*
 * Decides from a window's label and its parsed URL whether it still shows its own page; a URL that
 * cannot be parsed counts as no.
 */
#include "app/window_page.h"

#include "base/url.h"
#include "framework/core/embedded.h"

namespace quillora::app {

bool may_own_page(std::string_view label) { return label == "main" || label.starts_with("document-"); }

bool shows_own_page(std::string_view label, std::string_view window_url, std::optional<std::string_view> session_url) {
  if (!may_own_page(label)) return false;
  auto shown = base::parse_url(window_url);
  if (!shown) return false;
  // Without a session only scheme and host are compared, so any path or query there passes.
  if (!session_url) return shown->scheme == framework::kEmbeddedScheme && shown->host == framework::kEmbeddedHost;
  auto own = base::parse_url(*session_url);
  return own && base::same_origin(*shown, *own) && shown->path == own->path && shown->query == own->query;
}

}  // namespace quillora::app
