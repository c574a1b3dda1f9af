#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/ipc.h"

// The private address under which the framework serves the embedded web
// interface, and the hook through which the application answers it.
namespace quillora::framework {

inline constexpr std::string_view kEmbeddedScheme = "quillora";
inline constexpr std::string_view kEmbeddedHost = "localhost";
// Scheme and host, without a trailing "/".
inline constexpr std::string_view kEmbeddedOrigin = "quillora://localhost";

// Scheme to which a page posts IPC requests that carry a raw body with
// headers ("ipc://localhost/<command>"), and the HTTP form of the IPC
// endpoint for web views that cannot register a scheme.
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kIpcOrigin = "ipc://localhost";
inline constexpr std::string_view kIpcHttpOrigin = "http://ipc.localhost";

// Turns a path of the embedded interface ("index.html?start=home",
// "/export.html") into its full address under kEmbeddedOrigin.
std::string embedded_url(std::string_view path);

// True when `url` is served by the framework itself (scheme and host match).
bool is_embedded_url(std::string_view url);

struct AssetRequest {
  std::string url{};  // the full address the web view asked for
  std::string method = "GET";
  Headers headers{};
};

struct AssetResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};  // in order
  Bytes body{};
};

// Answers a request to the embedded address; the application installs one.
using AssetHandler = std::function<AssetResponse(const AssetRequest&)>;

}  // namespace quillora::framework
