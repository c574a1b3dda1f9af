#include "chatgpt/redact.h"

#include <array>

#include "base/json.h"
#include "base/secrets.h"
#include "base/text.h"

namespace quillora::chatgpt::redact {

namespace {

using base::kRedacted;

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_byte(char c) { return is_ascii_letter(c) || is_ascii_digit(c); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
// What the one-line detail turns into spaces; the rules run before that, so
// they see a line break where the detail will show a space.
bool is_line_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_key_character(char c) { return is_word_byte(c) || c == '_' || c == '-'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` at `at` begins with `keyword` (lower case) in any ASCII
// letter case.
bool starts_with_folded(std::string_view text, std::size_t at, std::string_view keyword) {
  if (text.size() - at < keyword.size()) return false;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    if (lower(text[at + i]) != keyword[i]) return false;
  }
  return true;
}

std::optional<char> byte_before(std::string_view text, std::size_t at) {
  if (at == 0) return std::nullopt;
  return text[at - 1];
}

// The length of the UTF-8 sequence that starts at `at` (1 for a stray byte).
std::size_t character_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return std::min(length, text.size() - at);
}

// What the rules learnt of the text so far.
struct Scan {
  // A Set-Cookie header was seen: from there on, a ", name=value" is one
  // more cookie of that header.
  bool in_set_cookie = false;
};

// Each rule gives the position after what it replaced, having written its
// replacement to `out`, or nothing when it does not apply at `at`.
using Rule = std::optional<std::size_t> (*)(std::string_view text, std::size_t at, std::string& out, Scan& scan);

// The keyword as written, then zero or more spaces (or what the detail
// shows as spaces) and ":" or "=": the position after that separator.
std::optional<std::size_t> after_header_name(std::string_view text, std::size_t at, std::size_t keyword_length) {
  std::size_t next = at + keyword_length;
  while (next < text.size() && is_line_space(text[next])) ++next;
  if (next >= text.size() || (text[next] != ':' && text[next] != '=')) return std::nullopt;
  return next + 1;
}

// Whether a credential header's name and separator start at `at`: after
// "Bearer" it is that header, not a token, and its own rule must see it.
bool credential_header_at(std::string_view text, std::size_t at) {
  for (std::string_view name : {"set-cookie", "cookie", "proxy-authorization", "authorization"}) {
    if (starts_with_folded(text, at, name) && after_header_name(text, at, name.size())) return true;
  }
  return false;
}

// The length of the gap between two words at `at`: a white-space byte,
// any other Unicode white space (a no-break or an ideographic space), or a
// percent-encoded space or tab; 0 when there is none.
std::size_t gap_length(std::string_view text, std::size_t at) {
  if (is_space(text[at])) return 1;
  const std::string_view rest = text.substr(at);
  if (rest.starts_with("%20") || rest.starts_with("%09")) return 3;
  const base::Utf8Step step = base::decode_utf8_step(text, at);
  return step.valid && base::is_white_space(step.scalar) ? step.length : 0;
}

std::size_t skip_gaps(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const std::size_t length = gap_length(text, at);
    if (length == 0) break;
    at += length;
  }
  return at;
}

// "Bearer" as a word of its own, then a gap, or a ":" or "=" with or
// without gaps around it: the position where its token starts.
std::optional<std::size_t> after_bearer(std::string_view text, std::size_t at) {
  constexpr std::size_t kLength = 6;
  if (!starts_with_folded(text, at, "bearer")) return std::nullopt;
  if (auto before = byte_before(text, at); before && is_word_byte(*before)) return std::nullopt;
  std::size_t next = skip_gaps(text, at + kLength);
  if (next < text.size() && (text[next] == ':' || text[next] == '=')) next = skip_gaps(text, next + 1);
  if (next == at + kLength || next >= text.size()) return std::nullopt;
  return next;
}

bool credential_at(std::string_view text, std::size_t at);

std::optional<std::size_t> bearer(std::string_view text, std::size_t at, std::string& out, Scan&) {
  auto token = after_bearer(text, at);
  if (!token) return std::nullopt;
  out += "Bearer ";
  // Another credential is no token: the rule for it must see it, else the
  // real token after it would pass.
  if (credential_at(text, *token)) return *token;
  std::size_t next = *token;
  while (next < text.size() && gap_length(text, next) == 0) ++next;
  out += kRedacted;
  return next;
}

// A cookie's name as servers write it, which is not always as the rules
// say: any token byte, and any byte of a non-ASCII character.
bool is_cookie_name_byte(char c) {
  return is_word_byte(c) || static_cast<unsigned char>(c) >= 0x80 ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Where a cookie's value that starts at `at` ends: at the first of `ends`
// outside a double-quoted part, whose separators belong to the value.
std::size_t cookie_value_end(std::string_view text, std::size_t at, std::string_view ends) {
  bool quoted = false;
  for (std::size_t i = at; i < text.size(); ++i) {
    if (text[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && ends.find(text[i]) != std::string_view::npos) {
      return i;
    }
  }
  return text.size();
}

// Within a Set-Cookie header, ", name=value" (spaces allowed around the
// "="): the next cookie, whose value (to the next ";" or "," outside
// quotes) is replaced. A comma before an attribute or inside an Expires
// date leaves the text alone.
std::optional<std::size_t> further_cookie(std::string_view text, std::size_t at, std::string& out, Scan& scan) {
  if (!scan.in_set_cookie || text[at] != ',') return std::nullopt;
  std::size_t name = at + 1;
  while (name < text.size() && is_space(text[name])) ++name;
  std::size_t name_end = name;
  while (name_end < text.size() && is_cookie_name_byte(text[name_end])) ++name_end;
  std::size_t equals = name_end;
  while (equals < text.size() && is_space(text[equals])) ++equals;
  if (name_end == name || equals >= text.size() || text[equals] != '=') return std::nullopt;
  const std::string lowered = base::ascii_lower(text.substr(name, name_end - name));
  for (std::string_view attribute : {"expires", "max-age", "domain", "path", "samesite", "priority"}) {
    if (lowered == attribute) return std::nullopt;
  }
  out += text.substr(at, equals + 1 - at);
  out += kRedacted;
  return cookie_value_end(text, equals + 1, ";,");
}

std::optional<std::size_t> cookie(std::string_view text, std::size_t at, std::string& out, Scan& scan) {
  const bool set_cookie = starts_with_folded(text, at, "set-cookie");
  if (!set_cookie && !starts_with_folded(text, at, "cookie")) return std::nullopt;
  if (auto before = byte_before(text, at); before && (is_word_byte(*before) || *before == '-')) return std::nullopt;
  const std::size_t keyword_length = set_cookie ? 10 : 6;
  if (!after_header_name(text, at, keyword_length)) return std::nullopt;
  out += text.substr(at, keyword_length);
  out += ": ";
  out += kRedacted;
  // A Set-Cookie value ends at its first ";", after which come attributes
  // such as Path, and maybe ", " and the next cookie; every pair of a
  // Cookie header is a credential.
  if (!set_cookie) return text.size();
  scan.in_set_cookie = true;
  return cookie_value_end(text, *after_header_name(text, at, keyword_length), ";");
}

std::optional<std::size_t> authorization(std::string_view text, std::size_t at, std::string& out, Scan&) {
  constexpr std::size_t kLength = 13;
  if (!starts_with_folded(text, at, "authorization")) return std::nullopt;
  if (auto before = byte_before(text, at); before && is_word_byte(*before)) return std::nullopt;
  if (!after_header_name(text, at, kLength)) return std::nullopt;
  out += text.substr(at, kLength);
  out += ": ";
  out += kRedacted;
  return text.size();
}

std::optional<std::size_t> api_key(std::string_view text, std::size_t at, std::string& out, Scan&) {
  if (!text.substr(at).starts_with("sk-")) return std::nullopt;
  if (auto before = byte_before(text, at); before && (is_word_byte(*before) || *before == '-' || *before == '_')) {
    return std::nullopt;
  }
  std::size_t next = at + 3;
  while (next < text.size() && is_key_character(text[next])) ++next;
  if (next - (at + 3) < 8) return std::nullopt;
  out += kRedacted;
  return next;
}

// Names whose value is a credential, as a JSON member, a query or form
// parameter or a header: "access_token": "V", access_token=V, x-api-key: V.
constexpr std::array<std::string_view, 7> kCredentialNames{"access_token", "refresh_token", "id_token", "client_secret",
                                                          "x-api-key", "api_key", "api-key"};

// Where a value that starts at `at` ends: at its closing quote when it is
// quoted (a backslash escapes the next byte), else at a gap or a byte that
// ends a parameter, a member or a header.
std::size_t credential_value_end(std::string_view text, std::size_t at) {
  if (text[at] == '"' || text[at] == '\'') {
    const char quote = text[at];
    std::size_t next = at + 1;
    while (next < text.size() && text[next] != quote) next += text[next] == '\\' ? 2 : 1;
    return std::min(next, text.size());
  }
  std::size_t next = at;
  while (next < text.size() && gap_length(text, next) == 0 &&
         std::string_view("&,;\"'}])<>").find(text[next]) == std::string_view::npos) {
    ++next;
  }
  return next;
}

// After a credential's name that starts at `at` (the closing quote of a
// JSON member's or a quoted parameter's name, spaces or line breaks, and
// ":" or "="): the position after the separator.
std::optional<std::size_t> after_credential_name(std::string_view text, std::size_t at) {
  if (auto before = byte_before(text, at); before && is_word_byte(*before)) return std::nullopt;
  for (std::string_view name : kCredentialNames) {
    if (!starts_with_folded(text, at, name)) continue;
    std::size_t next = at + name.size();
    if (next < text.size() && (text[next] == '"' || text[next] == '\'')) ++next;
    while (next < text.size() && is_line_space(text[next])) ++next;
    if (next >= text.size() || (text[next] != ':' && text[next] != '=')) return std::nullopt;
    return next + 1;
  }
  return std::nullopt;
}

// Whether another credential starts at `at`: a credential header's or
// parameter's name with its separator, or "Bearer" and a token. It is no
// value of the one before it: its own rule must see it, else its value
// would pass.
bool credential_at(std::string_view text, std::size_t at) {
  return credential_header_at(text, at) || after_credential_name(text, at) || after_bearer(text, at);
}

std::optional<std::size_t> credential_value(std::string_view text, std::size_t at, std::string& out, Scan&) {
  auto separator_end = after_credential_name(text, at);
  if (!separator_end) return std::nullopt;
  const std::size_t next = skip_gaps(text, *separator_end);
  if (next >= text.size()) return std::nullopt;
  if (credential_at(text, next)) {
    out += text.substr(at, next - at);
    return next;
  }
  const bool quoted = text[next] == '"' || text[next] == '\'';
  const std::size_t value = quoted ? next + 1 : next;
  const std::size_t end = credential_value_end(text, next);
  if (end <= value) return std::nullopt;
  out += text.substr(at, value - at);
  out += kRedacted;
  return end;
}

// Whether base64url text at `at` begins as a JSON object does: "{" and a
// quote or white space ("eyJ", "eyAi", ...).
bool json_object_base64_at(std::string_view text, std::size_t at) { return text.substr(at).starts_with("ey"); }

// After a line break inside a token at `at` when the token goes on after it.
std::optional<std::size_t> token_goes_on(std::string_view text, std::size_t at) {
  auto next = base::after_line_break(text, at);
  if (!next || *next >= text.size() || (text[*next] != '.' && !is_key_character(text[*next]))) return std::nullopt;
  return next;
}

// A JSON web token: a JSON header ("ey") and three or more parts joined by dots (five for
// an encrypted one; empty inner parts, as an encrypted token without a key
// has), and an unsigned one, whose last part is empty and whose second part
// is a JSON object as well. A server that wraps long lines may split one
// after a dot, or before it has three parts.
std::optional<std::size_t> json_web_token(std::string_view text, std::size_t at, std::string& out, Scan&) {
  if (!json_object_base64_at(text, at)) return std::nullopt;
  if (auto before = byte_before(text, at); before && (is_word_byte(*before) || *before == '-' || *before == '_')) {
    return std::nullopt;
  }
  std::size_t next = at;
  std::size_t segment = 0;
  std::optional<std::size_t> second;
  int dots = 0;
  while (next < text.size()) {
    const char c = text[next];
    if (c == '.') {
      ++dots;
      segment = 0;
    } else if (is_key_character(c)) {
      if (dots == 1 && segment == 0) second = next;
      ++segment;
    } else if (auto wrapped = dots < 2 || segment == 0 ? token_goes_on(text, next) : std::nullopt) {
      next = *wrapped;
      continue;
    } else {
      break;
    }
    ++next;
  }
  if (dots < 2) return std::nullopt;
  if (segment == 0) {
    // A full stop after a token is the sentence's; a token of two parts
    // and a dot is an unsigned one only when its payload is JSON too.
    if (dots > 2) {
      --next;
    } else if (!second || !json_object_base64_at(text, *second)) {
      return std::nullopt;
    }
  }
  out += kRedacted;
  return next;
}

constexpr std::array<Rule, 7> kRules{bearer,  cookie,         further_cookie,  authorization,
                                     api_key, json_web_token, credential_value};

std::optional<std::string> message_of(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  if (auto error = body.find("error"); error != body.end() && error->is_object()) {
    if (auto message = error->find("message"); message != error->end() && message->is_string()) {
      return message->get<std::string>();
    }
  }
  if (auto message = body.find("message"); message != body.end() && message->is_string()) {
    return message->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> sanitize_responses_error_detail(std::string_view body,
                                                           const std::vector<std::string>& secrets) {
  auto parsed = base::parse_strict(body, base::StrictOptions{.reject_duplicate_keys = false});
  if (!parsed) return std::nullopt;
  auto message = message_of(*parsed);
  if (!message) return std::nullopt;

  // Secrets and credentials first, while a line break still shows where a
  // server wrapped a token; the detail is made one line afterwards.
  std::string text = std::move(*message);
  for (const auto& secret : secrets) {
    if (auto replaced = base::replace_secret(text, secret)) text = std::move(*replaced);
  }

  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  Scan scan;
  while (at < text.size()) {
    std::optional<std::size_t> next;
    for (Rule rule : kRules) {
      if ((next = rule(text, at, out, scan))) break;
    }
    if (next) {
      at = *next;
      continue;
    }
    const std::size_t length = character_length(text, at);
    out += text.substr(at, length);
    at += length;
  }
  for (char& c : out) {
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  }

  const std::string_view trimmed = base::trim(out);
  if (trimmed.empty()) return std::nullopt;
  if (base::scalar_count(trimmed) <= kMaxDetailScalars) return std::string(trimmed);
  return std::string(base::cut_scalars(trimmed, kMaxDetailScalars)) + "\u2026";
}

nlohmann::json sanitize_output_for_stateless_input(const nlohmann::json& output) {
  nlohmann::json items = nlohmann::json::array();
  if (!output.is_array()) return items;
  auto text_or = [](const nlohmann::json& item, std::string_view key, std::string_view fallback) {
    auto found = item.find(key);
    return found != item.end() && found->is_string() ? found->get<std::string>() : std::string(fallback);
  };
  for (const auto& item : output) {
    if (!item.is_object()) continue;
    auto type = item.find("type");
    if (type == item.end() || !type->is_string()) continue;
    if (*type == "message") {
      auto content = item.find("content");
      if (content == item.end() || content->is_null()) continue;
      auto role = item.find("role");
      const bool user = role != item.end() && role->is_string() && *role == "user";
      items.push_back({{"content", *content}, {"role", user ? "user" : "assistant"}, {"type", "message"}});
    } else if (*type == "function_call") {
      items.push_back({{"arguments", text_or(item, "arguments", "{}")},
                       {"call_id", text_or(item, "call_id", "")},
                       {"name", text_or(item, "name", "")},
                       {"type", "function_call"}});
    }
  }
  return items;
}

}  // namespace quillora::chatgpt::redact
