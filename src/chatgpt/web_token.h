#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/splits.h"

// Finding JSON web tokens in a server's text, so that none reaches what the
// page shows.
namespace quillora::chatgpt::web_token {

// A byte of a token's parts: the base64url alphabet.
[[nodiscard]] bool is_token_character(char c);

// Finds the tokens of one text, asked at places from its start to its end.
// A token starts where a JSON object's opening is base64url-encoded
// ("{" and then, after any JSON white space, a quote or "}": "eyJ", "eyA",
// "ewo", "e30", ...; "eye" or "ewok" are words), with no token byte before
// it (a line break or hidden character written out, "\n", ends one), and
// has three or more parts joined by dots (five for an encrypted
// one, whose inner parts may be empty). An unsigned token's last part is
// empty and its second part is a JSON object too. A split (base::Splits)
// inside a token does not end it: hidden characters never do, and a line
// break does while the token lacks a part or right after a dot (a server
// that wraps long lines). A full stop after a token stays the sentence's.
class Finder {
 public:
  Finder(std::string_view text, const base::Splits& splits, base::TextEnd end);

  // Where the token that starts at `at` ends; none when no token starts
  // there. With a cut text, a start whose token the cut may have taken goes
  // to the end. Each byte is read by a bounded number of asks: a place that
  // a failed scan has crossed starts no token.
  [[nodiscard]] std::optional<std::size_t> end_at(std::size_t at);

 private:
  std::string_view text_;
  const base::Splits& splits_;
  base::TextEnd end_;
  // Remembers what a scan that failed after a good header crossed: a
  // later start there follows the same bytes with no more dots, and fails
  // as well.
  std::nullopt_t crossed(std::size_t from, std::size_t to);

  std::size_t crossed_from_ = 0;
  std::size_t crossed_to_ = 0;
};

}  // namespace quillora::chatgpt::web_token
