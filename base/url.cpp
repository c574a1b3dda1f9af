#include "base/url.h"

#include <uriparser/Uri.h>

#include <array>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "base/hex.h"

namespace quillora::base {
namespace {

constexpr std::string_view kRelativeWithoutBase = "relative URL without a base";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kInvalidPort = "invalid port number";
constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";
constexpr std::string_view kInvalidIdna = "invalid international domain name";
constexpr std::string_view kInvalidSyntax = "invalid URL syntax";

using Failure = std::unexpected<std::string>;
Failure fail(std::string_view text) { return Failure(std::string(text)); }

// Owns what uriparser allocates for a parsed URI.
class ParsedUri {
 public:
  ParsedUri() { std::memset(&uri_, 0, sizeof(uri_)); }
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;
  ~ParsedUri() { uriFreeUriMembersA(&uri_); }

  // `text` must outlive this object: the ranges point into it.
  bool parse(const std::string& text) {
    const char* error_pos = nullptr;
    return uriParseSingleUriExA(&uri_, text.data(), text.data() + text.size(), &error_pos) == URI_SUCCESS;
  }

  UriUriA* get() { return &uri_; }
  const UriUriA& operator*() const { return uri_; }
  const UriUriA* operator->() const { return &uri_; }

 private:
  UriUriA uri_;
};

std::optional<std::string_view> range(const UriTextRangeA& r) {
  if (r.first == nullptr) return std::nullopt;
  return std::string_view(r.first, static_cast<std::size_t>(r.afterLast - r.first));
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Characters RFC 3986 allows to appear literally (besides "%").
bool is_uri_character(char c) {
  if (is_alpha(c) || is_digit(c)) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=").find(c) != std::string_view::npos;
}

// The length of a valid scheme followed by ":" at the start, or 0.
std::size_t scheme_length(std::string_view text) {
  if (text.empty() || !is_alpha(text[0])) return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return i;
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

// Surrounding blanks and control characters go, and tabs and line breaks
// anywhere, as a browser does before it reads a URL.
std::string clean(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  }
  return cleaned;
}

// Browsers accept text that RFC 3986 does not: backslashes for slashes, a
// missing or doubled "//", spaces and other bytes that they percent-encode
// themselves. Bring the cleaned text into the form uriparser reads, encoding
// such bytes the same way.
std::string prepare(std::string cleaned, bool special, bool is_file, bool absolute) {
  if (special) {
    const std::size_t end = cleaned.find_first_of("?#");
    for (std::size_t i = 0; i < std::min(end, cleaned.size()); ++i) {
      if (cleaned[i] == '\\') cleaned[i] = '/';
    }
  }

  std::size_t rest = 0;
  std::string out;
  // Where the authority starts in `cleaned`, if there is one.
  std::optional<std::size_t> authority;
  if (absolute) {
    const std::size_t colon = scheme_length(cleaned);
    out = lower(std::string_view(cleaned).substr(0, colon)) + ":";
    rest = colon + 1;
    std::size_t slashes = 0;
    while (rest + slashes < cleaned.size() && cleaned[rest + slashes] == '/') ++slashes;
    if (special && !is_file) {
      // Any number of slashes (even none) leads to the authority.
      out += "//";
      rest += slashes;
      authority = rest;
    } else if (is_file && slashes < 2) {
      // "file:/x" and "file:x" are "file:///x".
      out += "///";
      rest += slashes;
    } else if (slashes >= 2) {
      out += "//";
      rest += 2;
      authority = rest;
    }
  } else if (cleaned.starts_with("//")) {
    out = "//";
    rest = 2;
    authority = rest;
  }

  // The authority runs up to the next "/", "?" or "#". Brackets stay
  // literal there (IPv6); elsewhere they are encoded.
  std::size_t authority_end = rest;
  if (authority) {
    authority_end = cleaned.find_first_of("/?#", *authority);
    if (authority_end == std::string::npos) authority_end = cleaned.size();
  }

  bool in_fragment = false;
  for (std::size_t i = rest; i < cleaned.size(); ++i) {
    const char c = cleaned[i];
    const bool in_authority = i < authority_end;
    if (c == '%' && i + 2 < cleaned.size() && is_hex_digit(cleaned[i + 1]) && is_hex_digit(cleaned[i + 2])) {
      out.push_back(c);
      continue;
    }
    bool literal = is_uri_character(c) && c != '%';
    if ((c == '[' || c == ']') && !in_authority) literal = false;
    if (c == '#') {
      if (in_fragment) literal = false;
      in_fragment = true;
    }
    if (literal) {
      out.push_back(c);
    } else {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2])) {
      auto byte = hex_decode(text.substr(i + 1, 2));
      out.push_back(static_cast<char>((*byte)[0]));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string serialize_ipv6(const unsigned char (&bytes)[16]) {
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];
  // Compress the first longest run of at least two zero pieces.
  std::size_t best_start = 8;
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    out += fmt::format("{:x}", pieces[i]);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// True when the last dot-separated label (ignoring one trailing dot) is a
// number, which makes the whole host an IPv4 address or an error.
bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    return last.substr(2).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
  }
  return false;
}

std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    unsigned digit = 0;
    if (is_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && is_hex_digit(c)) {
      digit = static_cast<unsigned>(ascii_lower(c) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    if (value > 0xFFFFFFFFull) value = 0x1'0000'0000ull;  // too big either way; avoid overflow
  }
  return value;
}

std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(kInvalidIpv4);
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return fail(kInvalidIpv4);
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail(kInvalidIpv4);
  }
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail(kInvalidIpv4);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                     address & 0xFF);
}

std::expected<std::string, std::string> parse_host(const UriUriA& uri, bool special) {
  if (uri.hostData.ip6 != nullptr) return serialize_ipv6(uri.hostData.ip6->data);
  if (uri.hostData.ipFuture.first != nullptr) return fail(kInvalidIpv6);
  const std::string_view written = range(uri.hostText).value_or("");
  if (!special) return std::string(written);

  const std::string host = lower(percent_decode(written));
  if (host.empty()) return fail(kEmptyHost);
  for (char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) return fail(kInvalidIdna);
    if (byte <= 0x20 || byte == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos) {
      return fail(kInvalidDomainCharacter);
    }
  }
  if (ends_in_number(host)) return parse_ipv4(host);
  return host;
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || segment == "%2e" || segment == "%2E";
}

bool is_double_dot(std::string_view segment) {
  return segment == ".." || segment == ".%2e" || segment == ".%2E" || segment == "%2e." || segment == "%2E." ||
         segment == "%2e%2e" || segment == "%2E%2E" || segment == "%2e%2E" || segment == "%2E%2e";
}

// Removes "." and ".." segments from a path that starts with "/"; a dot
// segment at the end leaves a trailing "/".
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> kept;
  std::size_t start = 1;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const bool last = slash == std::string_view::npos;
    const std::string_view segment = path.substr(start, last ? std::string_view::npos : slash - start);
    if (is_double_dot(segment)) {
      if (!kept.empty()) kept.pop_back();
      if (last) kept.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) kept.emplace_back();
    } else {
      kept.push_back(segment);
    }
    if (last) break;
    start = slash + 1;
  }
  std::string out;
  for (const auto segment : kept) {
    out.push_back('/');
    out += segment;
  }
  return out.empty() ? "/" : out;
}

std::string path_of(const UriUriA& uri, bool has_host) {
  std::string path;
  bool first = true;
  for (const UriPathSegmentA* segment = uri.pathHead; segment != nullptr; segment = segment->next) {
    if (!first || has_host || uri.absolutePath) path.push_back('/');
    path += range(segment->text).value_or("");
    first = false;
  }
  if (path.empty() && uri.absolutePath) path = "/";
  return path;
}

std::expected<Url, std::string> from_uri(const UriUriA& uri) {
  Url url;
  url.scheme = lower(range(uri.scheme).value_or(""));
  const bool special = is_special_scheme(url.scheme);

  // A host is present exactly when the text had an authority ("//").
  const bool has_host = uri.hostText.first != nullptr || uri.hostData.ip6 != nullptr ||
                        uri.hostData.ipFuture.first != nullptr;
  if (has_host) {
    if (url.scheme == "file") {
      auto host = range(uri.hostText).value_or("");
      if (host.empty() && uri.hostData.ip6 == nullptr) {
        url.host = "";
      } else {
        auto parsed = parse_host(uri, true);
        if (!parsed) return Failure(parsed.error());
        url.host = *parsed == "localhost" ? "" : *parsed;
      }
    } else {
      auto parsed = parse_host(uri, special);
      if (!parsed) return Failure(parsed.error());
      url.host = std::move(*parsed);
    }

    if (auto user_info = range(uri.userInfo)) {
      const std::size_t colon = user_info->find(':');
      url.username = std::string(user_info->substr(0, colon));
      if (colon != std::string_view::npos) url.password = std::string(user_info->substr(colon + 1));
    }

    if (auto port_text = range(uri.portText); port_text && !port_text->empty()) {
      std::uint32_t port = 0;
      for (char c : *port_text) {
        if (!is_digit(c)) return fail(kInvalidPort);
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        if (port > 65535) return fail(kInvalidPort);
      }
      if (url.scheme == "file") return fail(kInvalidPort);
      if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
    }
  } else if (special) {
    return fail(kEmptyHost);
  }

  url.path = path_of(uri, has_host);
  if (special || (has_host && url.path.starts_with('/'))) {
    url.path = url.path.empty() ? "/" : remove_dot_segments(url.path);
  }

  if (auto query = range(uri.query)) url.query = std::string(*query);
  if (auto fragment = range(uri.fragment)) url.fragment = std::string(*fragment);
  return url;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::optional<std::uint16_t> Url::port_or_known_default() const {
  if (port) return port;
  return default_port(scheme);
}

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out.push_back('@');
    }
    out += *host;
    if (port) out += fmt::format(":{}", *port);
  } else if (path.starts_with("//")) {
    // Without this the path would read back as an authority.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  if (!is_special() || scheme == "file" || !host) return "null";
  std::string out = scheme + "://" + *host;
  if (port) out += fmt::format(":{}", *port);
  return out;
}

std::expected<Url, std::string> parse_url(std::string_view text) {
  const std::string trimmed = clean(text);
  const std::size_t colon = scheme_length(trimmed);
  if (colon == 0) return fail(kRelativeWithoutBase);
  const std::string scheme = lower(std::string_view(trimmed).substr(0, colon));
  const std::string prepared = prepare(trimmed, is_special_scheme(scheme), scheme == "file", true);
  if (prepared.size() > 0xFFFFFFFFull) return fail("URLs more than 4 GB are not supported");

  ParsedUri uri;
  if (!uri.parse(prepared)) {
    // An authority uriparser refuses is a bad IPv6 literal or a bad port.
    const std::size_t start = prepared.find("//", colon);
    if (start == colon + 1) {
      const std::size_t end = std::min(prepared.find_first_of("/?#", start + 2), prepared.size());
      const std::string_view authority = std::string_view(prepared).substr(start + 2, end - start - 2);
      const std::string_view host_port = authority.substr(authority.rfind('@') == std::string_view::npos
                                                              ? 0
                                                              : authority.rfind('@') + 1);
      if (host_port.starts_with('[')) {
        const std::size_t close = host_port.find(']');
        if (close == std::string_view::npos) return fail(kInvalidIpv6);
        if (close + 1 < host_port.size()) return fail(kInvalidPort);
        return fail(kInvalidIpv6);
      }
      if (host_port.find(':') != std::string_view::npos) return fail(kInvalidPort);
      return fail(kInvalidDomainCharacter);
    }
    return fail(kInvalidSyntax);
  }
  return from_uri(*uri);
}

std::expected<Url, std::string> resolve_url(const Url& base, std::string_view reference) {
  const std::string trimmed = clean(reference);
  if (scheme_length(trimmed) != 0) return parse_url(trimmed);

  const std::string base_text = base.serialize();
  ParsedUri base_uri;
  if (!base_uri.parse(base_text)) return fail(kInvalidSyntax);
  const std::string prepared = prepare(trimmed, base.is_special(), false, false);
  ParsedUri relative;
  if (!relative.parse(prepared)) return fail(kInvalidSyntax);

  ParsedUri resolved;
  if (uriAddBaseUriExA(resolved.get(), &*relative, &*base_uri, URI_RESOLVE_STRICTLY) != URI_SUCCESS) {
    return fail(kInvalidSyntax);
  }
  int length = 0;
  if (uriToStringCharsRequiredA(&*resolved, &length) != URI_SUCCESS) return fail(kInvalidSyntax);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  if (uriToStringA(text.data(), &*resolved, length + 1, nullptr) != URI_SUCCESS) return fail(kInvalidSyntax);
  text.resize(static_cast<std::size_t>(length));
  return parse_url(text);
}

std::expected<Url, std::string> resolve_url(std::string_view base, std::string_view reference) {
  auto parsed = parse_url(base);
  if (!parsed) return parsed;
  return resolve_url(*parsed, reference);
}

bool same_origin(const Url& a, const Url& b) {
  const std::string origin = a.origin();
  return origin != "null" && origin == b.origin();
}

}  // namespace quillora::base
