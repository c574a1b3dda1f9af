#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillora::config {

// The content security policy of the embedded web interface, one line.
std::string_view content_security_policy();

// A policy taken apart: directive names with their sources, in the order in
// which they first appeared.
struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
  friend bool operator==(const CspDirective&, const CspDirective&) = default;
};
using CspDirectives = std::vector<CspDirective>;

// Splits at ";", trims each entry, takes the first word as the name and the
// rest as sources. A later directive of the same name replaces the earlier
// one's sources; empty entries are skipped.
CspDirectives parse_csp(std::string_view policy);

// Name, space, sources joined by single spaces; directives joined by "; ".
std::string render_csp(const CspDirectives& directives);

// The header value an HTML response of the embedded interface carries: the
// policy parsed and written back, with nothing added (no nonce, no hash).
std::string csp_header_value(std::string_view policy = content_security_policy());

}  // namespace quillora::config
