/*
 * Compiles URL patterns into one glob per URL part and tests page addresses against them. Patterns
 * and addresses go through the same splitter, so both are cut and lower-cased alike before their
 * parts meet. A wildcard therefore stays within its part: a "*" in the host cannot run on into the
 * port or path. An address matches only if its six parts all do.
 */
#include "config/patterns.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

namespace quillora::config {

namespace {

// Folds ASCII letters only, so the result does not depend on the locale and other bytes stay as
// they are.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;
  std::string path;
  std::string query;
  std::string fragment;
};

bool valid_scheme(std::string_view scheme) {
  // The cast matters: isalpha and isalnum are undefined for negative values, which a plain char
  // can hold for non-ASCII bytes.
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) {
    return false;
  }
  return std::ranges::all_of(scheme, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// Splits "scheme://[user@]host[:port][/path][?query][#fragment]". Used for
// both patterns and page URLs, which the web view hands over already in
// normal form.
std::optional<UrlParts> split_url(std::string_view url) {
  const auto separator = url.find("://");
  if (separator == std::string_view::npos) {
    return std::nullopt;
  }
  UrlParts parts;
  parts.scheme = lower(url.substr(0, separator));
  if (!valid_scheme(parts.scheme)) {
    return std::nullopt;
  }
  std::string_view rest = url.substr(separator + 3);
  // The fragment is cut before the query because a "?" after "#" belongs to the fragment: "/a#b?c"
  // has the fragment "b?c" and no query. Both go before the search for "/", which they may contain
  // too.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    parts.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  parts.path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
  // User information is dropped and takes no part in matching. The last "@" counts, so the host is
  // what follows it: "a@b@host" gives "host".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 host contains colons of its own, so the port is looked for only after the
  // "]": "[::1]:80" gives host "[::1]", brackets kept, and port "80".
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        return std::nullopt;
      }
      port = after.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) {
    return std::nullopt;
  }
  parts.host = lower(host);
  parts.port = port;
  return parts;
}

}  // namespace

std::expected<Glob, std::string> Glob::compile(std::string_view pattern) {
  Glob glob;
  glob.pattern_ = pattern;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // An escaped character goes in as a literal and its backslash is dropped, so chars_ and wild_
    // grow together and share indexes. The pattern "a\*" becomes the two characters "a*", with
    // neither marked as a wildcard.
    if (c == '\\') {
      if (i + 1 == pattern.size()) {
        return std::unexpected(fmt::format("invalid pattern \"{}\": dangling escape", pattern));
      }
      glob.chars_ += pattern[++i];
      glob.wild_ += '\0';
    } else {
      glob.chars_ += c;
      glob.wild_ += (c == '*' || c == '?') ? '\1' : '\0';
    }
  }
  return glob;
}

bool Glob::matches(std::string_view text) const {
  // Iterative wildcard matching with one back-tracking point per "*":
  // linear in practice, never exponential.
  std::size_t p = 0;
  std::size_t t = 0;
  std::optional<std::size_t> star;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < chars_.size() && wild_[p] && chars_[p] == '*') {
      // The star first stands for nothing; its position and the current text position are kept for
      // a later retry.
      star = p++;
      star_text = t;
    } else if (p < chars_.size() && ((wild_[p] && chars_[p] == '?') || (!wild_[p] && chars_[p] == text[t]))) {
      ++p;
      ++t;
    } else if (star) {
      // On a mismatch the latest star takes in one more byte and the rest of the pattern is tried
      // again. With "a*b" on "abcb", the first "b" matches but leaves "cb" over, so the star grows
      // to "b", then "bc", and the last "b" ends the match. Earlier stars need no retry, since the
      // latest one can absorb whatever they would have.
      p = *star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  // With the text used up, remaining stars can match nothing; any other leftover means the text
  // was too short.
  while (p < chars_.size() && wild_[p] && chars_[p] == '*') {
    ++p;
  }
  return p == chars_.size();
}

std::expected<UrlPattern, std::string> UrlPattern::compile(std::string_view pattern) {
  const auto parts = split_url(pattern);
  if (!parts) {
    return std::unexpected(fmt::format("invalid URL pattern \"{}\"", pattern));
  }
  UrlPattern out;
  out.pattern_ = pattern;
  const auto widen = [](const std::string& part, bool is_path) {
    return (part.empty() || (is_path && part == "/")) ? std::string("*") : part;
  };
  const std::pair<Glob*, std::string> globs[] = {
      {&out.scheme_, parts->scheme},
      {&out.host_, parts->host},
      {&out.port_, parts->port},
      {&out.path_, widen(parts->path, true)},
      {&out.query_, widen(parts->query, false)},
      {&out.fragment_, widen(parts->fragment, false)},
  };
  // The parts compile separately, so an escape cannot reach across a separator; a part that ends
  // in a lone backslash fails the whole pattern.
  for (const auto& [glob, text] : globs) {
    auto compiled = Glob::compile(text);
    if (!compiled) {
      return std::unexpected(fmt::format("invalid URL pattern \"{}\": {}", pattern, compiled.error()));
    }
    *glob = std::move(*compiled);
  }
  return out;
}

bool UrlPattern::matches(std::string_view url) const {
  const auto parts = split_url(url);
  if (!parts) {
    return false;
  }
  // A URL without a path has the path "/".
  const std::string path = parts->path.empty() ? std::string("/") : parts->path;
  return scheme_.matches(parts->scheme) && host_.matches(parts->host) && port_.matches(parts->port) &&
         path_.matches(path) && query_.matches(parts->query) && fragment_.matches(parts->fragment);
}

}  // namespace quillora::config
