/*
 * Compares two URLs by parsed parts, not by text, so an https URL without a port matches one that
 * spells out 443.
 */
#include "present/same_origin.h"

#include "base/url.h"

namespace quillora::present {

bool same_origin(std::string_view a, std::string_view b) {
  const auto left = base::parse_url(a);
  const auto right = base::parse_url(b);
  if (!left || !right) return false;
  if (left->scheme != "http" && left->scheme != "https") return false;
  return left->scheme == right->scheme && left->host == right->host &&
         left->port_or_known_default() == right->port_or_known_default();
}

}  // namespace quillora::present
