/*
 * Builds the interface's content security policy, and converts policies between text and a list of
 * directives. The policy text is assembled on first use and kept for the life of the process. The
 * header value is made by parsing a policy and rendering it again, which evens out spacing and
 * merges repeated directives.
 */
#include "config/csp.h"

#include "config/scheme.h"

#include <algorithm>

namespace quillora::config {

namespace {

// Built once from the scheme constants so the IPC sources cannot drift from
// what the backends use.
std::string build_policy() {
  // The IPC scheme is followed by a colon because a policy writes a scheme source that way, while
  // the HTTP origin is appended as it stands.
  std::string connect = "'self' blob: data: ";
  connect += kIpcScheme;
  connect += ": ";
  connect += kIpcHttpOrigin;
  const std::pair<std::string_view, std::string> directives[] = {
      {"default-src", "'self'"},
      {"script-src", "'self' 'wasm-unsafe-eval'"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"img-src", "'self' blob: data: https:"},
      {"font-src", "'self' blob: data: https:"},
      {"connect-src", connect},
      {"media-src", "'self' blob: data:"},
      {"worker-src", "'self'"},
      {"frame-src", "'self'"},
      {"object-src", "'none'"},
      {"base-uri", "'self'"},
      {"form-action", "'self'"},
      {"frame-ancestors", "'self'"},
  };
  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) {
      out += "; ";
    }
    out += name;
    out += ' ';
    out += sources;
  }
  return out;
}


bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::string_view content_security_policy() {
  // A function-local static is initialised once even when several threads arrive together, and the
  // returned view stays valid because the string is never changed or freed before exit.
  static const std::string text = build_policy();
  return text;
}

CspDirectives parse_csp(std::string_view policy) {
  CspDirectives out;
  while (true) {
    const auto semicolon = policy.find(';');
    // Without a further semicolon the position is `npos`, and `substr` then takes the whole
    // remainder as the last entry.
    const std::string_view entry = trim(policy.substr(0, semicolon));
    if (!entry.empty()) {
      const auto space = entry.find(' ');
      std::string name(entry.substr(0, space));
      std::vector<std::string> sources;
      if (space != std::string_view::npos) {
        std::string_view rest = entry.substr(space + 1);
        while (true) {
          const auto next = rest.find(' ');
          // Two spaces in a row produce an empty piece, which is dropped rather than kept as a
          // source.
          if (!rest.substr(0, next).empty()) {
            sources.emplace_back(rest.substr(0, next));
          }
          if (next == std::string_view::npos) {
            break;
          }
          rest.remove_prefix(next + 1);
        }
      }
      // A repeated name keeps its first position but takes the later sources: "a x; b y; a z"
      // becomes "a z; b y".
      auto existing = std::ranges::find(out, name, &CspDirective::name);
      if (existing != out.end()) {
        existing->sources = std::move(sources);
      } else {
        out.push_back({std::move(name), std::move(sources)});
      }
    }
    if (semicolon == std::string_view::npos) {
      break;
    }
    policy.remove_prefix(semicolon + 1);
  }
  return out;
}

std::string render_csp(const CspDirectives& directives) {
  std::string out;
  for (const auto& directive : directives) {
    if (!out.empty()) {
      out += "; ";
    }
    // Each source brings its own leading space, so a directive without sources is written as the
    // bare name with nothing after it.
    out += directive.name;
    for (const auto& source : directive.sources) {
      out += ' ';
      out += source;
    }
  }
  return out;
}

std::string csp_header_value(std::string_view policy) { return render_csp(parse_csp(policy)); }

}  // namespace quillora::config
