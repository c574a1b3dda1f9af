#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quillora::config {

// A glob matched against a whole text: "*" matches any run of characters
// (none included), "?" exactly one byte, "\" makes the next character
// literal; everything else matches itself, case-sensitively.
class Glob {
 public:
  static std::expected<Glob, std::string> compile(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  std::string pattern_;
  // The pattern with escapes resolved; `wild_` marks which bytes are
  // wildcards rather than literals.
  std::string chars_;
  std::string wild_;
};

// A remote URL pattern such as "http://127.0.0.1:*". Scheme, host and port
// are globs over the URL's parts (scheme and host compared in lower case). A
// pattern that gives no path (or only "/"), no query or no fragment accepts
// any path, query or fragment.
class UrlPattern {
 public:
  static std::expected<UrlPattern, std::string> compile(std::string_view pattern);

  // False for anything that does not parse as an absolute URL with a host.
  bool matches(std::string_view url) const;
  const std::string& pattern() const { return pattern_; }

 private:
  UrlPattern() = default;
  std::string pattern_;
  Glob scheme_;
  Glob host_;
  Glob port_;
  Glob path_;
  Glob query_;
  Glob fragment_;
};

}  // namespace quillora::config
