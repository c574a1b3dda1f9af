/*
 * Finds the session's marks in the shell's output one byte at a time and works out, from them and
 * from what was typed, whether the shell now reads an empty new line. PromptMarkReader hands its
 * callback the counters before and after each mark, the pair that TypedLines::marked takes. Typed
 * bytes and marks must reach TypedLines in the order they happened, because both change the same
 * flags.
 */
#include "terminal/prompt_marks.h"

#include <utility>

namespace quillora::terminal {

namespace {

constexpr char kIntroducer[] = "\x1b]7717;";
constexpr char kEnd = '\a';

bool is_kind(char c) {
  return c == static_cast<char>(PromptMark::kPrompt) || c == static_cast<char>(PromptMark::kReading) ||
         c == static_cast<char>(PromptMark::kCommand);
}

}  // namespace

std::string prompt_mark_text(std::string_view nonce, PromptMark kind) {
  std::string text = kIntroducer;
  text += nonce;
  text += ';';
  text += static_cast<char>(kind);
  text += kEnd;
  return text;
}

PromptMarkReader::PromptMarkReader(std::string nonce) {
  if (!nonce.empty()) prefix_ = std::string(kIntroducer) + nonce + ';';
}

void PromptMarkReader::read(std::span<const std::uint8_t> bytes, const MarkRead& mark_read) {
  // With an empty prefix, take would accept a bare kind letter followed by BEL as a mark.
  if (prefix_.empty()) return;
  PromptMarks before = marks_;
  for (std::uint8_t byte : bytes) {
    if (!take(byte)) continue;
    if (mark_read) mark_read(before, marks_);
    before = marks_;
  }
}

bool PromptMarkReader::take(std::uint8_t byte) {
  const char c = static_cast<char>(byte);
  if (matched_ < prefix_.size() && c == prefix_[matched_]) {
    ++matched_;
    return false;
  }
  if (matched_ == prefix_.size() && is_kind(c)) {
    kind_ = c;
    ++matched_;
    return false;
  }
  if (matched_ == prefix_.size() + 1 && c == kEnd) {
    const auto kind = static_cast<PromptMark>(kind_);
    // Read before `last` is overwritten below. After P, a first R counts a fresh line; a second R
    // raises only `readings` and leaves at_fresh_line false.
    const bool after_prompt = marks_.last == PromptMark::kPrompt || marks_.last == PromptMark::kCommand;
    marks_.at_fresh_line = false;
    switch (kind) {
      case PromptMark::kPrompt: ++marks_.prompts; break;
      case PromptMark::kReading:
        ++marks_.readings;
        if (after_prompt) {
          ++marks_.fresh_lines;
          marks_.at_fresh_line = true;
        }
        break;
      case PromptMark::kCommand: ++marks_.commands; break;
    }
    marks_.last = kind;
    matched_ = 0;
    return true;
  }
  // The escape that begins a mark appears nowhere else in it, so a
  // mismatch can only be the start of the next one.
  matched_ = c == prefix_.front() ? 1 : 0;
  return false;
}

void TypedLines::wrote(std::string_view bytes) {
  if (bytes.empty()) return;
  typed_ever_ = true;
  typed_since_command_ = true;
  for (char c : bytes) {
    if (c == '\r' || c == '\n') {
      ++enters_;
      // Only what follows the last line end counts: "a\rb" leaves one enter and after_enter_ true,
      // "a\r" one enter and false.
      after_enter_ = false;
      entered_since_mark_ = true;
    } else {
      after_enter_ = true;
    }
  }
}

void TypedLines::marked(const PromptMarks& before, const PromptMarks& after) {
  if (after != before) entered_since_mark_ = false;
  if (after.commands != before.commands) {
    command_marked_ = true;
    typed_since_command_ = false;
  }
  if (after.fresh_lines == before.fresh_lines) return;
  // Before the first line nothing was typed; before a later one, the
  // command alone: one line, marked as run, and nothing since.
  const bool only_the_command = command_marked_ && !typed_since_command_ && enters_ <= 1 && !after_enter_;
  // Typing "ls\r" and then reading the marks C, P, R begins an empty line. With "ls\rpwd\r"
  // enters_ is 2, so the second command may already fill the new line.
  began_empty_ = !typed_ever_ || only_the_command;
  enters_ = 0;
  after_enter_ = false;
  command_marked_ = false;
}

bool TypedLines::line_empty(const PromptMarks& marks) const {
  return marks.at_fresh_line && began_empty_ && enters_ == 0 && !after_enter_;
}

}  // namespace quillora::terminal
