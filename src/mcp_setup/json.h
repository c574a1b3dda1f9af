#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp_setup/client.h"

// The JSON files: the entry is read, inserted or taken out by splicing the
// file's text, so every other byte (indentation, key order, how numbers are
// written) stays as the user or the agent application wrote it.
namespace quillora::mcp_setup::json {

// One complete JSON value found in a text: the offset just past it, and its
// decoded text when it is a string.
struct Token {
  std::size_t end = 0;
  std::optional<std::string> string;
};

// Skips whitespace at `offset` and reads one value; none when the text
// there is not one. Only scans bytes: objects and arrays are stepped over.
std::optional<Token> token(std::string_view text, std::size_t offset);

// One member of an object as its text has it. Offsets count from the start
// of the object's text.
struct Member {
  std::string key;
  std::size_t key_start = 0;
  std::size_t value_start = 0;
  std::size_t value_end = 0;
};

// The members of one object (one level), in text order. Refuses a key
// written twice.
struct Object {
  std::vector<Member> members;
  std::string_view text;
  std::size_t brace = 0;

  static std::expected<Object, std::string> parse(std::string_view text);
  [[nodiscard]] const Member* find(std::string_view key) const;
};

// Validates the whole text as strict JSON (a duplicate key deeper than the
// servers object is allowed), then queries, removes or inserts the entry.
std::expected<EditResult, std::string> edit(std::string_view text, const Change& change);

}  // namespace quillora::mcp_setup::json
