#pragma once

#include "config/assets.h"
#include "config/csp.h"
#include "framework/core/embedded.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillora::config {

// The answer to one request of a web view to the embedded-content address:
// the framework's response record. Header names as sent: "Content-Type",
// "Access-Control-Allow-Origin" and, for HTML, "Content-Security-Policy".
using AssetResponse = framework::AssetResponse;

// The value of a header of `response` (names compare without regard to case).
std::optional<std::string_view> header_value(const AssetResponse& response, std::string_view name);

// The path of the embedded file a URL asks for: cut at "?" or "#", the part
// after the embedded origin, one trailing "/" removed, percent-decoded, and
// "index.html" when empty, else without its leading "/".
std::string requested_asset_path(std::string_view url);

// Answers a request from the table: the file, else the path with ".html",
// else with "/index.html", else "index.html"; 500 when not even that exists.
// `policy` is attached to HTML answers. Nothing is cached: every call decodes
// its file anew into its own buffer.
AssetResponse serve_asset(const AssetTable& table, std::string_view url,
                          std::string_view policy = content_security_policy());

}  // namespace quillora::config
