/*
 * Builds the request URL for the local model server from a base URL and refuses whatever fails a
 * check on the way. The text is parsed, tested for its scheme, its host and leftover parts such as
 * a query, and then given its final path.
 */
#include <array>

#include "base/text.h"
#include "base/url.h"
#include "local_model/client.h"

namespace quillora::local_model {

namespace {

constexpr std::array<std::string_view, 3> kLoopbackHosts = {"localhost", "127.0.0.1", "[::1]"};

bool is_loopback(const std::optional<std::string>& host) {
  if (!host) return false;
  for (std::string_view allowed : kLoopbackHosts) {
    if (*host == allowed) return true;
  }
  return false;
}

}  // namespace

std::expected<std::string, LocalModelError> endpoint(std::string_view base_url, std::string_view suffix) {
  const LocalModelError refused(LocalModelError::Kind::Url);
  auto parsed = base::parse_url(base::trim(base_url));
  if (!parsed) return std::unexpected(refused);
  base::Url url = std::move(*parsed);
  if (url.scheme != "http" && url.scheme != "https") return std::unexpected(refused);
  if (!is_loopback(url.host)) return std::unexpected(refused);
  if (!url.username.empty() || !url.password.empty() || url.query || url.fragment) return std::unexpected(refused);

  std::string_view path = url.path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // An empty path becomes "/v1" and a given one is kept: with the suffix "models", "/" gives
  // "/v1/models" and "/api//" gives "/api/models".
  url.path = path.empty() ? std::string("/v1") : std::string(path);
  url.path += '/';
  url.path += suffix;
  return url.serialize();
}

}  // namespace quillora::local_model
