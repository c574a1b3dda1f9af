/*
 * Answers a web view's request for an embedded file. The URL is reduced to a relative path, the
 * path is tried against the asset table under several keys, and the bytes found are wrapped with
 * their headers. HTML takes a separate route: its text is made valid UTF-8 and it carries the
 * content security policy.
 */
#include "config/serve.h"

#include "base/percent_encoding.h"
#include "base/text.h"
#include "config/content_type.h"
#include "config/scheme.h"

#include <algorithm>

namespace quillora::config {

namespace {

struct Found {
  std::string key;
  std::vector<std::uint8_t> bytes;
};

std::optional<Found> find_with_fallbacks(const AssetTable& table, const std::string& path) {
  // The order decides which file wins. For "docs" the keys are "/docs", "/docs.html",
  // "/docs/index.html" and "/index.html", so an unknown path still gets the start page.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (const auto& key : candidates) {
    if (auto bytes = table.lookup(key)) {
      return Found{key, std::move(*bytes)};
    }
  }
  return std::nullopt;
}

}  // namespace

// The view returned points into `response` and must not outlive it or a change to its headers.
std::optional<std::string_view> header_value(const AssetResponse& response, std::string_view name) {
  const auto it = std::ranges::find_if(response.headers, [&](const auto& entry) {
    return std::ranges::equal(entry.first, name, [](char a, char b) {
      const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
      return lower(a) == lower(b);
    });
  });
  if (it == response.headers.end()) {
    return std::nullopt;
  }
  return it->second;
}

std::string requested_asset_path(std::string_view url) {
  // Cutting comes before decoding, so an encoded "%3F" stays part of the file name instead of
  // starting a query.
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view path;
  // A URL that is just the origin, or does not begin with it, leaves the path empty and so asks
  // for "index.html".
  if (url.starts_with(kEmbeddedOrigin) && url.size() > kEmbeddedOrigin.size()) {
    path = url.substr(kEmbeddedOrigin.size());
  }
  if (path.ends_with('/')) {
    path.remove_suffix(1);
  }
  std::string decoded = base::decode_lossy(base::percent_decode(path));
  if (decoded.empty()) {
    return "index.html";
  }
  if (decoded.starts_with('/')) {
    decoded.erase(0, 1);
  }
  return decoded;
}

AssetResponse serve_asset(const AssetTable& table, std::string_view url, std::string_view policy) {
  const std::string path = requested_asset_path(url);
  auto found = find_with_fallbacks(table, path);
  AssetResponse response;
  if (!found) {
    response.status = 500;
    const std::string_view text = "The embedded web interface has no index.html.";
    response.body.assign(text.begin(), text.end());
    response.headers.emplace_back("Content-Type", "text/plain");
    return response;
  }
  // Judged by the key that was found, not the path asked for: "docs" answered from "/docs.html" is
  // still a page and needs the policy.
  const bool html = found->key.ends_with(".html");
  if (html) {
    // Pages are sent as valid UTF-8 whatever the file holds.
    const std::string text = base::decode_lossy(
        std::string_view(reinterpret_cast<const char*>(found->bytes.data()), found->bytes.size()));
    response.body.assign(text.begin(), text.end());
  } else {
    response.body = std::move(found->bytes);
  }
  // The body must be filled by now, because the content type is chosen from the path and the body
  // together.
  response.headers.emplace_back("Content-Type", std::string(content_type_for(path, response.body)));
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(kEmbeddedOrigin));
  if (html) {
    response.headers.emplace_back("Content-Security-Policy", csp_header_value(policy));
  }
  return response;
}

}  // namespace quillora::config
