#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

// Where a word of another program's text goes on after something that
// shows as nothing or breaks the line: a server that wraps a long token, a
// terminal's colour codes, the "> " of a quoted reply. One notion for
// everything that must see a token whole, in every form `written_at`
// reads.
namespace quillora::base {

// How a text ends: as it was written, or where the caller cut it, so that a
// word reaching the end may go on past it.
enum class TextEnd { kWhole, kCut };

// The length of a line break at `at` (a line feed, a carriage return,
// U+0085, U+2028 or U+2029) in any written form ("\n", "%0D", "\u2028");
// 0 when none starts there.
[[nodiscard]] std::size_t line_break_length(std::string_view text, std::size_t at);

// The length of a space or a tab at `at` in any written form ("\t", "%20").
[[nodiscard]] std::size_t blank_length(std::string_view text, std::size_t at);

// The length of what shows as nothing at `at`: a character of
// `is_invisible`, a bidirectional control, or a terminal's escape sequence
// ("ESC[1;31m", its ESC also written "\u001b", "%1B", "\x1b" or "\033"),
// each in any written form; 0 when none starts there.
[[nodiscard]] std::size_t hidden_length(std::string_view text, std::size_t at);

// Whether a line break, a blank or a hidden character written otherwise
// than as it is ("\n", "%20", "\u200b", "\x1b[0m") ends right before `at`:
// the letter before `at` is then no part of the word that starts there.
[[nodiscard]] bool after_written_split(std::string_view text, std::size_t at);

// Every split of one text, worked out once from its end to its start, so
// that asking at each place costs the same whatever the text holds. A split
// is a run of hidden characters and line breaks; a line break may have
// spaces or tabs on either side, and the next line may start with the
// marks of a quoted reply (">", "> > "). Four bytes a place; a split that
// goes on past 4 GiB ends there.
class Splits {
 public:
  explicit Splits(std::string_view text);

  // Where the split that starts at `at` ends; none where none starts (a
  // space alone splits nothing).
  [[nodiscard]] std::optional<std::size_t> after(std::size_t at) const;

  // Whether the split at `at` holds no line break: only hidden characters,
  // which never end a word as a line break may. Takes the split's length.
  [[nodiscard]] bool hidden_only(std::size_t at) const;

  // Whether nothing that shows stands between `at` and the end: splits,
  // spaces, or the first bytes of a written form that the end cut short.
  // When the text was cut, a word that reaches `at` may go on after the cut.
  [[nodiscard]] bool open_to_end(std::size_t at) const;

 private:
  // The longest split, in bytes: one that goes on longer ends there.
  static constexpr std::size_t kLongestSplit = UINT32_MAX;

  // Where the split from `at` ends (`at` itself when none starts there).
  [[nodiscard]] std::size_t end_of(std::size_t at) const;

  std::string_view text_;
  // For each place, the length of the split from it.
  std::unique_ptr<std::uint32_t[]> length_;
};

}  // namespace quillora::base
