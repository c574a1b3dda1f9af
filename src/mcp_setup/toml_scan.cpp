/*
 * Finds the byte offsets at which the statements of a TOML text, and the members of an inline
 * table, begin and end. The scanner walks from left to right: each helper takes an offset and
 * returns the one after what it read, or none, which makes the whole scan fail. value_end picks a
 * reader by the first character and recurses through arrays and inline tables. Syntax is checked
 * only as far as needed to find these ends; edit in toml.cpp has toml++ parse the document before
 * its first scan.
 */
#include "mcp_setup/toml_scan.h"

#include "base/text.h"

namespace quillora::mcp_setup::toml::scan {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Nesting of arrays and inline tables followed; toml++ refuses deeper ones
// long before.
constexpr int kMaxDepth = 256;

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::optional<std::vector<Statement>> all() {
    std::vector<Statement> out;
    // The mark is no key character, so the first key could not be read if the scan began on it.
    std::size_t at = text_.starts_with(kBom) ? kBom.size() : 0;
    while (at < text_.size()) {
      const std::size_t line_start = at;
      std::size_t p = skip_blank(at);
      // Empty lines and comment lines yield no statement, so code that cuts by statement leaves
      // those between two statements in place.
      if (p >= text_.size() || at_line_end(p) || text_[p] == '#') {
        at = next_line(end_of_line(p));
        continue;
      }
      Statement statement;
      // Taken before the indentation is skipped, so cutting the line leaves no stray blanks.
      statement.line_start = line_start;
      if (text_[p] == '[') {
        const bool array = p + 1 < text_.size() && text_[p + 1] == '[';
        statement.kind = array ? Statement::Kind::kArrayTable : Statement::Kind::kTable;
        auto key = key_path(skip_blank(p + (array ? 2 : 1)), statement.path);
        if (!key) return std::nullopt;
        p = skip_blank(*key);
        // An array header needs its two closing brackets side by side, as no blanks are skipped
        // between them.
        for (int i = 0; i < (array ? 2 : 1); ++i) {
          if (p >= text_.size() || text_[p] != ']') return std::nullopt;
          ++p;
        }
      } else {
        auto key = key_path(p, statement.path);
        if (!key) return std::nullopt;
        p = skip_blank(*key);
        if (p >= text_.size() || text_[p] != '=') return std::nullopt;
        // For an inline table this is the offset of its opening brace, which is what inline_table
        // expects.
        statement.value_start = skip_blank(p + 1);
        auto value = value_end(statement.value_start, 0);
        if (!value) return std::nullopt;
        statement.value_end = *value;
        p = *value;
      }
      // In "a = 1 # x\nb = 2" the value ends at 5, the line at 9 and the next line starts at 10. A
      // value over several lines gives the end of its last line. On a last line without a line end
      // both offsets equal the text's size, which is how callers recognize it.
      statement.line_end = end_of_line(skip_blank(p));
      statement.next_line = next_line(statement.line_end);
      at = statement.next_line;
      out.push_back(std::move(statement));
    }
    return out;
  }

  std::optional<InlineTable> inline_members(std::size_t brace) {
    InlineTable table;
    table.brace = brace;
    if (brace >= text_.size() || text_[brace] != '{') return std::nullopt;
    std::size_t p = skip_space(brace + 1);
    while (p < text_.size() && text_[p] != '}') {
      Member member;
      member.key_start = p;
      auto key = key_path(p, member.path);
      if (!key) return std::nullopt;
      p = skip_blank(*key);
      if (p >= text_.size() || text_[p] != '=') return std::nullopt;
      auto value = value_end(skip_blank(p + 1), 1);
      if (!value) return std::nullopt;
      // The offset lies right behind the value, before blanks or a comma, so a caller can add or
      // cut a member there.
      member.value_end = *value;
      table.members.push_back(std::move(member));
      p = skip_space(*value);
      if (p < text_.size() && text_[p] == ',') p = skip_space(p + 1);
    }
    // The text ran out before the closing brace.
    if (p >= text_.size()) return std::nullopt;
    return table;
  }

 private:
  bool at_line_end(std::size_t p) const {
    // A carriage return alone does not end a line; it counts only with a line feed behind it.
    return text_[p] == '\n' || (text_[p] == '\r' && p + 1 < text_.size() && text_[p + 1] == '\n');
  }

  std::size_t skip_blank(std::size_t p) const {
    while (p < text_.size() && (text_[p] == ' ' || text_[p] == '\t')) ++p;
    return p;
  }

  // Blanks, line ends and comments: what may lie between array elements.
  std::size_t skip_space(std::size_t p) const {
    while (p < text_.size()) {
      const char c = text_[p];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++p;
      } else if (c == '#') {
        while (p < text_.size() && text_[p] != '\n') ++p;
      } else {
        break;
      }
    }
    return p;
  }

  // The offset of the line end at or after `p` (past a comment), or the
  // text's end.
  std::size_t end_of_line(std::size_t p) const {
    while (p < text_.size() && !at_line_end(p)) ++p;
    return p;
  }

  std::size_t next_line(std::size_t line_end) const {
    if (line_end >= text_.size()) return text_.size();
    // end_of_line stops at a carriage return only when a line feed follows, so stepping over two
    // bytes is right here.
    return line_end + (text_[line_end] == '\r' ? 2 : 1);
  }

  // Reads a dotted key at `p` into `path`; the offset after it.
  std::optional<std::size_t> key_path(std::size_t p, KeyPath& path) {
    while (true) {
      std::string part;
      auto end = simple_key(p, part);
      if (!end) return std::nullopt;
      path.push_back(std::move(part));
      p = skip_blank(*end);
      if (p < text_.size() && text_[p] == '.') {
        p = skip_blank(p + 1);
        continue;
      }
      // Blanks after the last part are left unread. For a . "b.c" = 1 the path is a and b.c, and
      // the offset is the one behind the closing quote.
      return *end;
    }
  }

  // Quotes are stripped and escapes decoded, so "abc", 'abc' and abc all give the same part and
  // paths can be compared directly.
  std::optional<std::size_t> simple_key(std::size_t p, std::string& out) {
    if (p >= text_.size()) return std::nullopt;
    if (text_[p] == '"') return basic(p, out);
    if (text_[p] == '\'') {
      auto close = text_.find('\'', p + 1);
      if (close == std::string_view::npos) return std::nullopt;
      out.assign(text_.substr(p + 1, close - p - 1));
      return close + 1;
    }
    std::size_t end = p;
    while (end < text_.size() && is_bare(text_[end])) ++end;
    // A bare key needs at least one character, while a quoted key may be empty.
    if (end == p) return std::nullopt;
    out.assign(text_.substr(p, end - p));
    return end;
  }

  static bool is_bare(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  }

  // A one-line basic string at `p`, decoded into `out`.
  std::optional<std::size_t> basic(std::size_t p, std::string& out) {
    for (std::size_t i = p + 1; i < text_.size(); ++i) {
      const char c = text_[i];
      if (c == '"') return i + 1;
      if (c == '\n') return std::nullopt;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (++i >= text_.size()) return std::nullopt;
      switch (text_[i]) {
        case 'b': out.push_back('\b'); break;
        case 't': out.push_back('\t'); break;
        case 'n': out.push_back('\n'); break;
        case 'f': out.push_back('\f'); break;
        case 'r': out.push_back('\r'); break;
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case 'u':
        case 'U': {
          const std::size_t digits = text_[i] == 'u' ? 4 : 8;
          // i is on the u here, so the last digit sits at i + digits and must still be inside the
          // text.
          if (i + digits >= text_.size()) return std::nullopt;
          char32_t scalar = 0;
          for (std::size_t d = 1; d <= digits; ++d) {
            const char h = text_[i + d];
            int v = (h >= '0' && h <= '9')   ? h - '0'
                    : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                    : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                             : -1;
            if (v < 0) return std::nullopt;
            // Each digit shifts the earlier ones up by four bits: 00E9 runs through 0, 0, 14 and
            // 14 * 16 + 9 = 233.
            scalar = scalar * 16 + static_cast<char32_t>(v);
          }
          base::append_utf8(out, scalar);
          // Leaves i on the last digit; the loop's own step then moves past it.
          i += digits;
          break;
        }
        default: return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // The end of a string delimited by three `quote`s at `p`; up to two more
  // quotes right before the closing three belong to the content.
  std::optional<std::size_t> multi_line_end(std::size_t p, char quote) const {
    const std::string closing(3, quote);
    for (std::size_t i = p + 3; i < text_.size(); ++i) {
      // A backslash hides the next character only in the double-quoted form, so an escaped quote
      // cannot start the closing three. In the single-quoted form it is plain content.
      if (quote == '"' && text_[i] == '\\') {
        ++i;
        continue;
      }
      if (text_.compare(i, 3, closing) == 0) {
        std::size_t end = i + 3;
        // In """a""""" the closing three are first seen at 4, which gives 7; the two further
        // quotes move the end to 9.
        for (int extra = 0; extra < 2 && end < text_.size() && text_[end] == quote; ++extra) ++end;
        return end;
      }
    }
    return std::nullopt;
  }

  std::optional<std::size_t> value_end(std::size_t p, int depth) {
    if (p >= text_.size() || depth > kMaxDepth) return std::nullopt;
    const char c = text_[p];
    if (c == '"' || c == '\'') {
      // Tested before the one-line forms, which would take the first two of three quotes for an
      // empty string.
      if (text_.compare(p, 3, std::string(3, c)) == 0) return multi_line_end(p, c);
      if (c == '\'') {
        auto close = text_.find('\'', p + 1);
        return close == std::string_view::npos ? std::nullopt : std::optional(close + 1);
      }
      // Only the end is wanted; the decoded characters are dropped.
      std::string ignored;
      return basic(p, ignored);
    }
    if (c == '[') {
      std::size_t q = skip_space(p + 1);
      while (q < text_.size() && text_[q] != ']') {
        auto end = value_end(q, depth + 1);
        if (!end) return std::nullopt;
        q = skip_space(*end);
        if (q < text_.size() && text_[q] == ',') q = skip_space(q + 1);
      }
      if (q >= text_.size()) return std::nullopt;
      return q + 1;
    }
    if (c == '{') {
      auto table = inline_members(p);
      if (!table) return std::nullopt;
      // inline_members does not return where the closing brace is, so it is found again from the
      // last member, past a trailing comma. That call has already made sure the brace exists.
      std::size_t q = table->members.empty() ? skip_space(p + 1) : skip_space(table->members.back().value_end);
      if (q < text_.size() && text_[q] == ',') q = skip_space(q + 1);
      return q + 1;
    }
    return scalar_end(p);
  }

  // Numbers, booleans and dates; a date and a time may be parted by a space.
  std::optional<std::size_t> scalar_end(std::size_t p) const {
    auto stops = [&](std::size_t i) {
      const char c = text_[i];
      return c == ' ' || c == '\t' || c == ',' || c == ']' || c == '}' || c == '#' || c == '\r' || c == '\n';
    };
    std::size_t end = p;
    while (end < text_.size() && !stops(end)) ++end;
    // A comma or brace where a value belongs is refused. This also means every value read moves
    // forward, so the array loop cannot stand still.
    if (end == p) return std::nullopt;
    // The length is tested first, which keeps the two dash positions inside the text. In
    // 1979-05-27 07:32:00 the end moves from 10 to 19; in 1979-05-27 # note no digit follows the
    // blank, so it stays at 10.
    const bool date = end - p == 10 && text_[p + 4] == '-' && text_[p + 7] == '-';
    if (date && end + 1 < text_.size() && text_[end] == ' ' && text_[end + 1] >= '0' && text_[end + 1] <= '9') {
      end += 1;
      while (end < text_.size() && !stops(end)) ++end;
    }
    return end;
  }

  // Not a copy: the text must outlive the scanner, which here lives for a single call.
  std::string_view text_;
};

}  // namespace

std::optional<std::vector<Statement>> statements(std::string_view text) { return Scanner(text).all(); }

// Gives none when `brace` is not the offset of an opening brace. The offsets in the result count
// from the start of the text, not from the brace.
std::optional<InlineTable> inline_table(std::string_view text, std::size_t brace) {
  return Scanner(text).inline_members(brace);
}

}  // namespace quillora::mcp_setup::toml::scan
