#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillora::base {

// An absolute URL in the normalised form a browser would give it: scheme
// lower case; for http, https, ws, wss, ftp and file the host lower case,
// IPv4 in dotted decimal ("127.1" and "0x7f.0.0.1" become "127.0.0.1"), the
// default port dropped, dot segments removed and an empty path written "/";
// IPv6 compressed in brackets ("[0:0:0:0:0:0:0:1]" becomes "[::1]") for
// every scheme. Hosts of other schemes are kept as written.
struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  // Absent for URLs without an authority ("mailto:a@b"); empty for
  // "file:///x".
  std::optional<std::string> host;
  // Absent when not written or equal to the scheme's default.
  std::optional<std::uint16_t> port;
  std::string path;
  // Without the "?" / "#". Absent and empty differ: "http://h/?" has an
  // empty query, "http://h/" none.
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The full text ("href").
  [[nodiscard]] std::string serialize() const;

  // http, https, ws, wss, ftp, file: the schemes with the stricter rules.
  [[nodiscard]] bool is_special() const;

  // The written port, else the scheme's default, else none.
  [[nodiscard]] std::optional<std::uint16_t> port_or_known_default() const;

  // The origin written out ("https://example.com", "http://127.0.0.1:8080"),
  // or "null" for an opaque origin (file URLs and non-special schemes).
  [[nodiscard]] std::string origin() const;

  friend bool operator==(const Url&, const Url&) = default;
};

// 80 for http and ws, 443 for https and wss, 21 for ftp; none otherwise.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Parses an absolute URL. Surrounding spaces and control characters are
// ignored and tabs and line breaks removed, as a browser does. Errors:
// "relative URL without a base", "empty host", "invalid port number",
// "invalid IPv4 address", "invalid IPv6 address", "invalid domain
// character", "invalid international domain name", "invalid URL syntax".
std::expected<Url, std::string> parse_url(std::string_view text);

// Resolves a reference ("../x", "?q", "//host/p", or an absolute URL)
// against a base URL.
std::expected<Url, std::string> resolve_url(const Url& base, std::string_view reference);
std::expected<Url, std::string> resolve_url(std::string_view base, std::string_view reference);

// Same scheme, host and port (a missing port counts as the scheme's
// default). Opaque origins are never the same as anything.
bool same_origin(const Url& a, const Url& b);

}  // namespace quillora::base
