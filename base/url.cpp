/*
 * Reads URLs much as browsers do, into a Url whose parts are already encoded and normalised, or
 * returns an error text. parse_url() cleans the text, cuts off scheme, fragment and query, then
 * finds the authority, which read_authority() splits into credentials and a host with port;
 * uriparser sees only that last piece. resolve_url() joins a reference to a base as text and
 * usually parses the result again, so both share one set of rules. serialize() writes the parts
 * back, and same_origin() compares what origin() builds from scheme, host and port.
 */
#include "base/url.h"

#include "base/percent_encoding.h"
#include "base/text.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "base/hex.h"

namespace quillora::base {
namespace {

// Error texts for the failed side of std::expected. One text can come from several checks, so it
// tells the kind of failure and not the place.
constexpr std::string_view kRelativeWithoutBase = "relative URL without a base";
constexpr std::string_view kCannotBeABase = "relative URL with a cannot-be-a-base base";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kInvalidPort = "invalid port number";
constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";
constexpr std::string_view kInvalidIdna = "invalid international domain name";

using Failure = std::unexpected<std::string>;
Failure fail(std::string_view text) { return Failure(std::string(text)); }

// Owns what uriparser allocates for a parsed URI.
class ParsedUri {
 public:
  // The destructor frees the members even when parse() was never called, so they must start out as
  // null pointers.
  ParsedUri() { std::memset(&uri_, 0, sizeof(uri_)); }
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;
  ~ParsedUri() { uriFreeUriMembersA(&uri_); }

  // `text` must outlive this object: the ranges point into it.
  bool parse(const std::string& text) {
    const char* error_pos = nullptr;
    return uriParseSingleUriExA(&uri_, text.data(), text.data() + text.size(), &error_pos) == URI_SUCCESS;
  }

  const UriUriA& operator*() const { return uri_; }

 private:
  UriUriA uri_;
};

// Keeps an absent component (null, nullopt) apart from one that is present but empty. `afterLast`
// is one past the end, and the view borrows the parsed text.
std::optional<std::string_view> range(const UriTextRangeA& r) {
  if (r.first == nullptr) return std::nullopt;
  return std::string_view(r.first, static_cast<std::size_t>(r.afterLast - r.first));
}


// These schemes get the browser rules: a backslash counts as a slash, an empty path becomes "/",
// and, except for "file", a host is required. The comparison is case-sensitive, so parse_url()
// lowers the scheme first.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return hex_digit_value(c) >= 0; }

// The length of a valid scheme followed by ":" at the start, or 0.
std::size_t scheme_length(std::string_view text) {
  if (text.empty() || !is_alpha(text[0])) return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    // The index of the colon is also the scheme's length: "http:" gives 4. A colon in first place
    // was refused above, so 0 can stand for "no scheme".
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
    // Spaces inside the text stay; only the later encoding deals with them.
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  }
  return cleaned;
}

// ---- Percent-encoding, with the byte sets browsers use per component -------

bool is_c0_control_or_above_ascii(unsigned char b) { return b < 0x20 || b > 0x7E; }

// The query set is the base of the special-query, path and userinfo sets, so a byte added there is
// encoded in those too. The fragment set stands apart: it has the backquote but not "#". No set
// holds "%", so escapes already in the text survive and encoding a part twice changes nothing,
// which resolve_url() relies on when it parses serialized parts again.
bool in_fragment_set(unsigned char b) {
  return is_c0_control_or_above_ascii(b) || std::string_view(" \"<>`").find(static_cast<char>(b)) != std::string_view::npos;
}
bool in_query_set(unsigned char b) {
  return is_c0_control_or_above_ascii(b) || std::string_view(" \"#<>").find(static_cast<char>(b)) != std::string_view::npos;
}
bool in_special_query_set(unsigned char b) { return in_query_set(b) || b == '\''; }
bool in_path_set(unsigned char b) {
  return in_query_set(b) || std::string_view("?`{}").find(static_cast<char>(b)) != std::string_view::npos;
}
bool in_userinfo_set(unsigned char b) {
  return in_path_set(b) || std::string_view("/:;=@[\\]^|").find(static_cast<char>(b)) != std::string_view::npos;
}
// A space is not in this set, so "x:a b" keeps its space in the path.
bool in_opaque_path_set(unsigned char b) { return is_c0_control_or_above_ascii(b); }

std::string percent_encode(std::string_view text, bool (*encode)(unsigned char)) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // `char` may be signed, and the set tests need values from 0 to 255. A two-byte UTF-8 letter
    // such as C3 A9 comes out as "%C3%A9".
    const auto b = static_cast<unsigned char>(c);
    if (encode(b)) {
      out += fmt::format("%{:02X}", b);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// What uriparser reads literally in an authority (RFC 3986), besides "%".
bool is_authority_character(char c) {
  if (is_alpha(c) || is_digit(c)) return true;
  return std::string_view("-._~!$&'()*+,;=:[]").find(c) != std::string_view::npos;
}

// An authority's host and port in the form uriparser reads: other bytes
// percent-encoded, so the host check below sees and names them.
std::string prepare_host_port(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Only the "%" is copied here; its two hex digits pass as ordinary characters in the next
    // rounds. A "%" without two digits becomes "%25", which parse_host() decodes back to "%" and
    // refuses in a special scheme.
    if (c == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2])) {
      out.push_back(c);
    } else if (is_authority_character(c)) {
      out.push_back(c);
    } else {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

// ---- Hosts -----------------------------------------------------------------

std::string serialize_ipv6(const unsigned char (&bytes)[16]) {
  std::array<unsigned, 8> pieces{};
  // Each piece joins two bytes in network order: 0x20 and 0x01 give 0x2001.
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];
  // Compress the first longest run of at least two zero pieces.
  std::size_t best_start = 8;
  // Starting at 1 means a single zero piece never wins, and the strict comparison below keeps the
  // earlier of two equally long runs. With no run, `best_start` stays 8, which the output loop
  // never reaches.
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
      // The piece before the run has already written one ":", so a second one completes "::"; only
      // a run at the very start must write both. 1:0:0:0:0:0:0:1 becomes "[1::1]".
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

// The dot-separated labels of a host, empty ones included.
std::vector<std::string_view> split_labels(std::string_view host) {
  // The result holds at least one label, even for an empty host, so callers may use back()
  // unchecked.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// True when the last dot-separated label (ignoring one trailing dot) is a
// number, which makes the whole host an IPv4 address or an error.
bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> parts = split_labels(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  // A bare "0x" counts as a number as well, and parse_ipv4_number() reads it as 0.
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    return last.substr(2).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
  }
  return false;
}

// Reads one label as C does: "0x7f" is hexadecimal, "010" is octal 8, "10" is decimal. "08" fails
// because 8 is no octal digit, and a lone "0" is decimal.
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
      digit = static_cast<unsigned>(hex_digit_value(c));
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    // The clamped value is above 255 and not below any limit in parse_ipv4(), so it is refused
    // wherever it stands, and a long run of digits cannot wrap round to a small number.
    if (value > 0xFFFFFFFFull) value = 0x1'0000'0000ull;  // too big either way; avoid overflow
  }
  return value;
}

std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_labels(host);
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
  // The last number covers 5 - n bytes. Four numbers leave it 8 bits (below 256), two leave 24,
  // and one leaves the whole 32, which needs the 64-bit type.
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail(kInvalidIpv4);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                     address & 0xFF);
}

// Turns uriparser's view of the host into the stored text. An IPv6 literal is rewritten in short
// form for all schemes; other hosts are decoded, lowered and checked only in special schemes and
// kept as written elsewhere.
std::expected<std::string, std::string> parse_host(const UriUriA& uri, bool special) {
  if (uri.hostData.ip6 != nullptr) return serialize_ipv6(uri.hostData.ip6->data);
  if (uri.hostData.ipFuture.first != nullptr) return fail(kInvalidIpv6);
  const std::string_view written = range(uri.hostText).value_or("");
  if (!special) return std::string(written);

  // Decoding comes before the checks, so an escaped byte is judged like a plain one: "%41.com"
  // becomes "a.com", and "a%2Fb" is refused for its "/". It also undoes the escapes added by
  // prepare_host_port().
  const std::string host = ascii_lower(percent_decode(written));
  if (host.empty()) return fail(kEmptyHost);
  for (char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) return fail(kInvalidIdna);
    if (byte <= 0x20 || byte == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos) {
      return fail(kInvalidDomainCharacter);
    }
  }
  // A host whose last label is a number must be a valid IPv4 address; "a.1" is therefore an error
  // and not a name.
  if (ends_in_number(host)) return parse_ipv4(host);
  return host;
}

// The escaped spellings count too, since "%2e" is a dot to whoever decodes the path later.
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
  // The views point into `path`, so the result is built in a string of its own before the caller
  // replaces the path.
  std::vector<std::string_view> kept;
  std::size_t start = 1;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const bool last = slash == std::string_view::npos;
    const std::string_view segment = path.substr(start, last ? std::string_view::npos : slash - start);
    if (is_double_dot(segment)) {
      // A ".." at the root has nothing to drop and is ignored: "/../a" gives "/a".
      if (!kept.empty()) kept.pop_back();
      // The empty last segment makes the trailing "/": "/a/b/.." gives "/a/", and "/a/.." gives
      // "/".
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

// Host and port of an authority, through uriparser.
std::expected<void, std::string> read_host_port(std::string_view host_port, bool special, bool is_file, Url& url) {
  // uriparser wants a whole URI, so a dummy scheme goes in front. `text` is a named local because
  // the parsed ranges point into it until the function ends.
  const std::string text = "x://" + prepare_host_port(host_port);
  ParsedUri uri;
  if (!uri.parse(text)) {
    // Tell a bad IPv6 literal from a bad port from a bad host name.
    std::string_view host = host_port;
    if (host_port.starts_with('[')) {
      const std::size_t close = host_port.find(']');
      if (close == std::string_view::npos) return fail(kInvalidIpv6);
      ParsedUri literal;
      if (!literal.parse("x://" + std::string(host_port.substr(0, close + 1)))) return fail(kInvalidIpv6);
      if (close + 1 < host_port.size() && host_port[close + 1] != ':') return fail(kInvalidIpv6);
      return fail(kInvalidPort);
    }
    // If the part before the first colon reads alone, the port was at fault: "host:8x" is an
    // invalid port, not a bad name.
    host = host_port.substr(0, host_port.find(':'));
    ParsedUri name;
    if (host.size() < host_port.size() && name.parse("x://" + prepare_host_port(host))) return fail(kInvalidPort);
    return fail(kInvalidDomainCharacter);
  }

  auto host = parse_host(*uri, special);
  if (!host) return Failure(host.error());
  url.host = std::move(*host);
  if (is_file && url.host == "localhost") url.host = "";

  if (auto port_text = range((*uri).portText); port_text && !port_text->empty()) {
    std::uint32_t port = 0;
    for (char c : *port_text) {
      if (!is_digit(c)) return fail(kInvalidPort);
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // Checking after each digit keeps the sum small, at most 655359, so a long port cannot
      // overflow.
      if (port > 65535) return fail(kInvalidPort);
    }
    if (is_file) return fail(kInvalidPort);
    if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
  }
  return {};
}

// "user:password@host:port": the credentials are split off at the last "@".
std::expected<void, std::string> read_authority(std::string_view authority, bool special, bool is_file, Url& url) {
  if (authority.empty()) {
    if (special && !is_file) return fail(kEmptyHost);
    url.host = "";
    return {};
  }
  // Any earlier "@" belongs to the credentials and is encoded: "a@b@c" gives the user "a%40b" and
  // the host "c".
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view user_info = authority.substr(0, at);
    // The first colon ends the user name; later ones are part of the password and become "%3A".
    const std::size_t colon = user_info.find(':');
    url.username = percent_encode(user_info.substr(0, colon), in_userinfo_set);
    if (colon != std::string_view::npos) url.password = percent_encode(user_info.substr(colon + 1), in_userinfo_set);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return fail(kEmptyHost);
  }
  // A port or credentials need a host: "x://user@:" would otherwise be read
  // as an empty host and written back as "x://user@", which does not read.
  if (authority.starts_with(':')) return fail(kEmptyHost);
  return read_host_port(authority, special, is_file, url);
}

}  // namespace

// Expects a scheme in lower case. "file" and unknown schemes have no default.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

// `port` is empty when a parsed URL named its default port, so code that needs the number to
// connect to should ask here.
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
      // With a password but no user name the text is ":password@", which read_authority() reads
      // back the same way.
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

// "null" stands for an origin that equals nothing: other schemes, "file" and URLs without a host.
// same_origin() depends on this exact text.
std::string Url::origin() const {
  if (!is_special() || scheme == "file" || !host) return "null";
  std::string out = scheme + "://" + *host;
  if (port) out += fmt::format(":{}", *port);
  return out;
}

std::expected<Url, std::string> parse_url(std::string_view text) {
  const std::string cleaned = clean(text);
  const std::size_t colon = scheme_length(cleaned);
  if (colon == 0) return fail(kRelativeWithoutBase);

  Url url;
  url.scheme = ascii_lower(std::string_view(cleaned).substr(0, colon));
  const bool special = url.is_special();
  const bool is_file = url.scheme == "file";
  std::string rest = cleaned.substr(colon + 1);

  // The fragment runs from the first "#", the query from the first "?"
  // before it; neither can hold anything that ends another part.
  if (const std::size_t hash = rest.find('#'); hash != std::string::npos) {
    url.fragment = percent_encode(std::string_view(rest).substr(hash + 1), in_fragment_set);
    rest.resize(hash);
  }
  if (const std::size_t question = rest.find('?'); question != std::string::npos) {
    url.query = percent_encode(std::string_view(rest).substr(question + 1),
                               special ? in_special_query_set : in_query_set);
    rest.resize(question);
  }
  // Browsers read a backslash as a slash in these schemes.
  if (special) std::replace(rest.begin(), rest.end(), '\\', '/');

  std::optional<std::string> authority;
  std::string path;
  if (special && !is_file) {
    // Any number of slashes (even none) leads to the authority.
    const std::size_t start = std::min(rest.find_first_not_of('/'), rest.size());
    const std::size_t end = std::min(rest.find('/', start), rest.size());
    authority = rest.substr(start, end - start);
    path = rest.substr(end);
  } else if (rest.starts_with("//")) {
    const std::size_t end = std::min(rest.find('/', 2), rest.size());
    authority = rest.substr(2, end - 2);
    path = rest.substr(end);
  } else if (is_file) {
    // "file:/x" and "file:x" are "file:///x".
    authority = "";
    path = rest.starts_with('/') ? rest : "/" + rest;
  } else {
    path = rest;
  }

  if (authority) {
    if (auto read = read_authority(*authority, special, is_file, url); !read) return Failure(read.error());
  }

  // A path with neither authority nor leading slash, as in "mailto:a@b", is opaque: it has no
  // segments, so dots stay and only control and non-ASCII bytes are encoded.
  if (!authority && !path.starts_with('/')) {
    url.path = percent_encode(path, in_opaque_path_set);
  } else {
    url.path = percent_encode(path, in_path_set);
    if (url.path.empty()) {
      if (special) url.path = "/";
    } else {
      // The path starts with "/" here, as remove_dot_segments() requires: after an authority it
      // begins at the slash that ended it, and without one the test above made sure. In other
      // schemes an empty path stays empty.
      url.path = remove_dot_segments(url.path);
    }
  }
  return url;
}

// Returns the URL that `reference` names when seen from `base`. A reference with its own scheme
// ignores the base, except for the short form handled first.
std::expected<Url, std::string> resolve_url(const Url& base, std::string_view reference) {
  std::string ref = clean(reference);
  if (const std::size_t colon = scheme_length(ref); colon != 0) {
    // "http:x" against an http base is relative, as browsers read it.
    const bool same_special = base.is_special() && ascii_lower(std::string_view(ref).substr(0, colon)) == base.scheme &&
                              ref.compare(colon + 1, 1, "/") != 0 && ref.compare(colon + 1, 1, "\\") != 0;
    // Against an http base, "http:x" loses its scheme and goes on as "x", but "http:/x" and
    // "https:x" are parsed as absolute URLs.
    if (!same_special) return parse_url(ref);
    ref.erase(0, colon + 1);
  }
  if (base.is_special()) {
    // Only the path part is changed; backslashes after the first "?" or "#" are data.
    const std::size_t end = std::min(ref.find_first_of("?#"), ref.size());
    std::replace(ref.begin(), ref.begin() + static_cast<std::ptrdiff_t>(end), '\\', '/');
  }

  const bool opaque_base = !base.host && !base.path.starts_with('/');
  if (opaque_base) {
    // There is no folder to resolve against, so only a new fragment works; even an empty reference
    // fails.
    if (!ref.starts_with('#')) return fail(kCannotBeABase);
    Url out = base;
    out.fragment = percent_encode(std::string_view(ref).substr(1), in_fragment_set);
    return out;
  }

  // Such a reference brings its own authority and takes only the scheme from the base.
  if (ref.starts_with("//")) return parse_url(base.scheme + ":" + ref);

  // Everything below keeps the base's authority and rebuilds the text; the
  // parse of that text removes dot segments and encodes what needs it.
  Url authority_only = base;
  authority_only.path.clear();
  authority_only.query.reset();
  authority_only.fragment.reset();
  std::string prefix = authority_only.serialize();

  const std::size_t hash = ref.find('#');
  // The "#" and "?" stay with their parts, so an empty but present query or fragment remains
  // present after the final parse.
  const std::string fragment_part = hash == std::string::npos ? "" : ref.substr(hash);
  const std::string before_fragment = ref.substr(0, hash);
  const std::size_t question = before_fragment.find('?');
  const std::string ref_path = before_fragment.substr(0, question);
  const std::string query_part = question == std::string::npos ? "" : before_fragment.substr(question);

  std::string path;
  std::string query;
  // Without a path the base's path stays. Its query stays too unless the reference has a "?", and
  // its fragment is dropped in either case.
  if (ref_path.empty()) {
    path = base.path;
    query = question != std::string::npos ? query_part : (base.query ? "?" + *base.query : "");
  } else if (ref_path.starts_with('/')) {
    path = ref_path;
    query = query_part;
  } else {
    const std::size_t last_slash = base.path.rfind('/');
    path = (base.host && base.path.empty()) ? "/" + ref_path
           : last_slash == std::string::npos ? ref_path
                                             : base.path.substr(0, last_slash + 1) + ref_path;
    query = query_part;
  }
  return parse_url(prefix + path + query + fragment_part);
}

std::expected<Url, std::string> resolve_url(std::string_view base, std::string_view reference) {
  auto parsed = parse_url(base);
  if (!parsed) return parsed;
  return resolve_url(*parsed, reference);
}

// Two "file" URLs are never the same origin, not even one compared with itself, since "null" is
// refused before the comparison.
bool same_origin(const Url& a, const Url& b) {
  const std::string origin = a.origin();
  return origin != "null" && origin == b.origin();
}

}  // namespace quillora::base
