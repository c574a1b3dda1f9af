#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A scanner that finds where the statements of a TOML text lie, so the edit
// can splice lines in and out. It runs only on text toml++ has accepted, so
// it locates rather than validates.
namespace quillora::mcp_setup::toml::scan {

using KeyPath = std::vector<std::string>;

struct Statement {
  enum class Kind { kTable, kArrayTable, kKeyValue };
  Kind kind = Kind::kKeyValue;
  // The header's or the key's path, decoded.
  KeyPath path;
  // Start of the line the statement begins on.
  std::size_t line_start = 0;
  // The value, for a key/value.
  std::size_t value_start = 0;
  std::size_t value_end = 0;
  // End of the statement's last line (before its line end), and the start
  // of the line after it (the text's end when there is none).
  std::size_t line_end = 0;
  std::size_t next_line = 0;
};

// Every header and key/value in text order; none when the text cannot be
// followed.
std::optional<std::vector<Statement>> statements(std::string_view text);

// One member of an inline table; offsets in the whole text.
struct Member {
  KeyPath path;
  std::size_t key_start = 0;
  std::size_t value_end = 0;
};

struct InlineTable {
  std::size_t brace = 0;
  std::vector<Member> members;
};

// The members of the inline table whose "{" is at `brace`.
std::optional<InlineTable> inline_table(std::string_view text, std::size_t brace);

}  // namespace quillora::mcp_setup::toml::scan
