#include "chatgpt/credentials.h"

#include <algorithm>
#include <array>

#include "base/secrets.h"
#include "base/text.h"
#include "chatgpt/web_token.h"

namespace quillora::chatgpt::credentials {

namespace {

using base::kRedacted;

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_byte(char c) { return is_ascii_letter(c) || is_ascii_digit(c); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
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

// Whether a word may start at `at`: no byte before it, or one that is
// neither a letter or digit nor one of `joiners`, or one that ends a line
// break, a blank or a hidden character written out ("\n", "\u200b").
bool starts_word(std::string_view text, std::size_t at, std::string_view joiners = {}) {
  if (at == 0) return true;
  const char before = text[at - 1];
  if (!is_word_byte(before) && joiners.find(before) == std::string_view::npos) return true;
  return base::after_written_split(text, at);
}

// The length of the UTF-8 sequence that starts at `at` (1 for a stray byte).
std::size_t character_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return std::min(length, text.size() - at);
}

// One pass of the rules over one text.
struct Scan {
  std::string_view text;
  const base::Splits& splits;
  base::TextEnd end;
  web_token::Finder& tokens;
  // A Set-Cookie header was seen: from there on, a ", name=value" is one
  // more cookie of that header.
  bool in_set_cookie = false;

  // Whether the cut may have taken the rest of a word that reaches `at`.
  [[nodiscard]] bool cut_at(std::size_t at) const { return end == base::TextEnd::kCut && splits.open_to_end(at); }
};

// Each rule gives the position after what it replaced, having written its
// replacement to `out`, or nothing when it does not apply at `at`.
using Rule = std::optional<std::size_t> (*)(Scan& scan, std::size_t at, std::string& out);

// The length of a gap between two words at `at`: white space as it is (any
// Unicode White_Space), or a space, tab or line break written otherwise
// ("%20", "\n", "%0A", "\u2028"); 0 when there is none.
std::size_t gap_length(std::string_view text, std::size_t at) {
  if (is_space(text[at])) return 1;
  const base::Utf8Step step = base::decode_utf8_step(text, at);
  if (step.valid && base::is_white_space(step.scalar)) return step.length;
  return std::max(base::blank_length(text, at), base::line_break_length(text, at));
}

// After the gaps and splits (a quoted reply's "> " after a line break, a
// terminal's colour codes) at `at`.
std::size_t skip_gaps(const Scan& scan, std::size_t at) {
  while (at < scan.text.size()) {
    if (const std::size_t length = gap_length(scan.text, at)) {
      at += length;
    } else if (auto split = scan.splits.after(at)) {
      at = *split;
    } else {
      break;
    }
  }
  return at;
}

// Where a word that starts at `at` ends: at the first gap or one of `ends`.
std::size_t word_end(std::string_view text, std::size_t at, std::string_view ends = {}) {
  while (at < text.size() && gap_length(text, at) == 0 && ends.find(text[at]) == std::string_view::npos) ++at;
  return at;
}

// The keyword as written, then gaps and ":" or "=": the position after
// that separator.
std::optional<std::size_t> after_header_name(const Scan& scan, std::size_t at, std::size_t keyword_length) {
  const std::size_t next = skip_gaps(scan, at + keyword_length);
  if (next >= scan.text.size() || (scan.text[next] != ':' && scan.text[next] != '=')) return std::nullopt;
  return next + 1;
}

// Whether a credential header's name and separator start at `at`: after
// "Bearer" it is that header, not a token, and its own rule must see it.
bool credential_header_at(const Scan& scan, std::size_t at) {
  for (std::string_view name : {"set-cookie", "cookie", "proxy-authorization", "authorization"}) {
    if (starts_with_folded(scan.text, at, name) && after_header_name(scan, at, name.size())) return true;
  }
  return false;
}

// "Bearer" as a word of its own, then a gap, or a ":" or "=" with or
// without gaps around it: the position where its token starts.
std::optional<std::size_t> after_bearer(const Scan& scan, std::size_t at) {
  constexpr std::size_t kLength = 6;
  const std::string_view text = scan.text;
  if (!starts_with_folded(text, at, "bearer")) return std::nullopt;
  if (!starts_word(text, at)) return std::nullopt;
  std::size_t next = skip_gaps(scan, at + kLength);
  if (next < text.size() && (text[next] == ':' || text[next] == '=')) next = skip_gaps(scan, next + 1);
  if (next == at + kLength || next >= text.size()) return std::nullopt;
  return next;
}

bool credential_at(const Scan& scan, std::size_t at);

// Where a token that starts at `at` ends: at `word_end`, or further when it
// is a JSON web token that a line break or a terminal's colour code split.
std::size_t token_end(Scan& scan, std::size_t at, std::size_t word_end) {
  if (auto end = scan.tokens.end_at(at)) return std::max(word_end, *end);
  return word_end;
}

std::optional<std::size_t> bearer(Scan& scan, std::size_t at, std::string& out) {
  auto token = after_bearer(scan, at);
  if (!token) return std::nullopt;
  out += "Bearer ";
  // Another credential is no token: the rule for it must see it, else the
  // real token after it would pass.
  if (credential_at(scan, *token)) return *token;
  out += kRedacted;
  return token_end(scan, *token, word_end(scan.text, *token));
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
std::optional<std::size_t> further_cookie(Scan& scan, std::size_t at, std::string& out) {
  const std::string_view text = scan.text;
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

std::optional<std::size_t> cookie(Scan& scan, std::size_t at, std::string& out) {
  const std::string_view text = scan.text;
  const bool set_cookie = starts_with_folded(text, at, "set-cookie");
  if (!set_cookie && !starts_with_folded(text, at, "cookie")) return std::nullopt;
  if (!starts_word(text, at, "-")) return std::nullopt;
  const std::size_t keyword_length = set_cookie ? 10 : 6;
  const auto value = after_header_name(scan, at, keyword_length);
  if (!value) return std::nullopt;
  out += text.substr(at, keyword_length);
  out += ": ";
  out += kRedacted;
  // A Set-Cookie value ends at its first ";", after which come attributes
  // such as Path, and maybe ", " and the next cookie; every pair of a
  // Cookie header is a credential.
  if (!set_cookie) return text.size();
  scan.in_set_cookie = true;
  return cookie_value_end(text, *value, ";");
}

std::optional<std::size_t> authorization(Scan& scan, std::size_t at, std::string& out) {
  constexpr std::size_t kLength = 13;
  if (!starts_with_folded(scan.text, at, "authorization")) return std::nullopt;
  if (!starts_word(scan.text, at)) return std::nullopt;
  if (!after_header_name(scan, at, kLength)) return std::nullopt;
  out += scan.text.substr(at, kLength);
  out += ": ";
  out += kRedacted;
  return scan.text.size();
}

// "sk-" and at least 8 key characters, which a character that shows as
// nothing does not end.
std::optional<std::size_t> api_key(Scan& scan, std::size_t at, std::string& out) {
  constexpr std::size_t kMinKeyCharacters = 8;
  const std::string_view text = scan.text;
  if (!text.substr(at).starts_with("sk-")) return std::nullopt;
  if (!starts_word(text, at, "-_")) return std::nullopt;
  std::size_t next = at + 3;
  std::size_t characters = 0;
  while (next < text.size()) {
    if (web_token::is_token_character(text[next])) {
      ++next;
      ++characters;
    } else if (scan.splits.hidden_only(next)) {
      next = *scan.splits.after(next);
    } else {
      break;
    }
  }
  if (scan.cut_at(next)) {
    next = text.size();
  } else if (characters < kMinKeyCharacters) {
    return std::nullopt;
  }
  out += kRedacted;
  return next;
}

// Names whose value is a credential, as a JSON member, a query or form
// parameter or a header: "access_token": "V", access_token=V, x-api-key: V.
enum class NameUse {
  // After any byte but a letter or digit, with ":" or "=".
  kAnywhere,
  // A key of its own (not the end of "my_token"): "token=V", or a quoted
  // JSON member's name, "token": "V".
  kWholeKey,
  // A query's parameter, "?code=V" or "&code=V", whose value is no number.
  kQuery,
};

struct CredentialName {
  std::string_view name;
  NameUse use;
};

constexpr std::array<CredentialName, 9> kCredentialNames{{
    {"access_token", NameUse::kAnywhere},
    {"refresh_token", NameUse::kAnywhere},
    {"id_token", NameUse::kAnywhere},
    {"client_secret", NameUse::kAnywhere},
    {"x-api-key", NameUse::kAnywhere},
    {"api_key", NameUse::kAnywhere},
    {"api-key", NameUse::kAnywhere},
    {"token", NameUse::kWholeKey},
    {"code", NameUse::kQuery},
}};

bool is_quote(char c) { return c == '"' || c == '\''; }

bool may_start_at(std::string_view text, std::size_t at, NameUse use) {
  switch (use) {
    case NameUse::kAnywhere: return starts_word(text, at);
    case NameUse::kWholeKey: return starts_word(text, at, "_-");
    case NameUse::kQuery: return at > 0 && std::string_view("?&;").find(text[at - 1]) != std::string_view::npos;
  }
  return false;
}

struct NameAt {
  std::size_t separator_end = 0;
  NameUse use = NameUse::kAnywhere;
};

// After a credential's name that starts at `at` (the closing quote of a
// JSON member's or a quoted parameter's name, gaps, and ":" or "="): the
// position after the separator.
std::optional<NameAt> after_credential_name(const Scan& scan, std::size_t at) {
  const std::string_view text = scan.text;
  const auto before = byte_before(text, at);
  for (const auto& [name, use] : kCredentialNames) {
    if (!starts_with_folded(text, at, name) || !may_start_at(text, at, use)) continue;
    std::size_t next = at + name.size();
    const bool quoted = next < text.size() && is_quote(text[next]);
    if (quoted) ++next;
    next = skip_gaps(scan, next);
    if (next >= text.size()) return std::nullopt;
    const bool member = quoted && before == text[at + name.size()];
    const bool colon_allowed = use == NameUse::kAnywhere || (use == NameUse::kWholeKey && member);
    if (text[next] != '=' && !(colon_allowed && text[next] == ':')) return std::nullopt;
    if (use == NameUse::kQuery && quoted) return std::nullopt;
    return NameAt{next + 1, use};
  }
  return std::nullopt;
}

// Whether another credential starts at `at`: a credential header's or
// parameter's name with its separator, or "Bearer" and a token. It is no
// value of the one before it: its own rule must see it, else its value
// would pass.
bool credential_at(const Scan& scan, std::size_t at) {
  return credential_header_at(scan, at) || after_credential_name(scan, at) || after_bearer(scan, at);
}

// Where a value that starts at `at` ends: at its closing quote when it is
// quoted (a backslash escapes the next byte), else at a gap or a byte that
// ends a parameter, a member or a header.
std::size_t credential_value_end(std::string_view text, std::size_t at) {
  if (is_quote(text[at])) {
    const char quote = text[at];
    std::size_t next = at + 1;
    while (next < text.size() && text[next] != quote) next += text[next] == '\\' ? 2 : 1;
    return std::min(next, text.size());
  }
  return word_end(text, at, "&,;\"'}])<>");
}

std::optional<std::size_t> credential_value(Scan& scan, std::size_t at, std::string& out) {
  const std::string_view text = scan.text;
  auto name = after_credential_name(scan, at);
  if (!name) return std::nullopt;
  const std::size_t next = skip_gaps(scan, name->separator_end);
  if (next >= text.size()) return std::nullopt;
  if (credential_at(scan, next)) {
    out += text.substr(at, next - at);
    return next;
  }
  const std::size_t value = is_quote(text[next]) ? next + 1 : next;
  const std::size_t end = credential_value_end(text, next);
  if (end <= value) return std::nullopt;
  // A status or error number is no authorization code.
  if (name->use == NameUse::kQuery &&
      std::all_of(text.begin() + static_cast<std::ptrdiff_t>(value), text.begin() + static_cast<std::ptrdiff_t>(end),
                  is_ascii_digit) &&
      !scan.cut_at(end)) {
    return std::nullopt;
  }
  out += text.substr(at, value - at);
  out += kRedacted;
  return token_end(scan, value, end);
}

std::optional<std::size_t> json_web_token(Scan& scan, std::size_t at, std::string& out) {
  auto end = scan.tokens.end_at(at);
  if (!end) return std::nullopt;
  out += kRedacted;
  return end;
}

// Whether a rule may apply at `at`: every rule starts with a comma, or
// with one of these letters (in either case) where a word starts.
bool may_start_rule(std::string_view text, std::size_t at) {
  const char c = text[at];
  return c == ',' || (std::string_view("abceirstx").find(lower(c)) != std::string_view::npos && starts_word(text, at));
}

constexpr std::array<Rule, 7> kRules{bearer,  cookie,         further_cookie,  authorization,
                                     api_key, json_web_token, credential_value};

}  // namespace

std::string take_out(std::string_view text, base::TextEnd end) {
  const base::Splits splits(text);
  web_token::Finder tokens(text, splits, end);
  Scan scan{text, splits, end, tokens};
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::optional<std::size_t> next;
    for (std::size_t i = 0; i < kRules.size() && !next && may_start_rule(text, at); ++i) next = kRules[i](scan, at, out);
    if (next) {
      at = *next;
      continue;
    }
    const std::size_t length = character_length(text, at);
    out += text.substr(at, length);
    at += length;
  }
  return out;
}

}  // namespace quillora::chatgpt::credentials
