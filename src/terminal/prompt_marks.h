#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The marks a shell we start prints from its own prompt hooks, and how the
// terminal's worker reads them out of the shell's output.
//
// Whether the shell came back to its prompt cannot be told from its output
// as such: a trap that prints, or a job in the background, prints too, and
// a prompt's text changes with the folder, the time, the last exit status
// or a branch, so even the prompt learnt at start would not match it
// again. What the shell runs each time it begins a prompt, starts reading
// a line or starts a command does tell, so the session hands its shell a
// hook at each of those moments (`PromptHooks`), and each hook prints a
// mark. A mark is an operating-system command that no terminal assigns;
// terminals, the page's emulator among them, drop such commands unseen, so
// the user's prompt looks as it did.
namespace quillora::terminal {

// What a mark says.
enum class PromptMark : char {
  // The shell begins its prompt: whatever it runs in the foreground from
  // now until it reads a line is the prompt's own work.
  kPrompt = 'P',
  // The shell reads a line: its line editor started, or it printed the
  // prompt string after which it reads.
  kReading = 'R',
  // A command line the user entered runs.
  kCommand = 'C',
};

// The marks read so far.
struct PromptMarks {
  std::uint64_t prompts = 0;
  std::uint64_t readings = 0;
  std::uint64_t commands = 0;
  // Readings that came right after the mark of a prompt or of a command:
  // the shell's primary prompt reads a new line, where a continuation
  // prompt (PS2) or a redrawn one shows a reading mark after another. (A
  // shell whose prompt command was replaced still marks the command before
  // its next prompt.)
  std::uint64_t fresh_lines = 0;
  // The kind of the latest mark; none before the first.
  std::optional<PromptMark> last;
  // Whether the latest mark is the reading of a new line.
  bool at_fresh_line = false;

  bool operator==(const PromptMarks&) const = default;
};

// ESC ] 7717 ; <nonce> ; <kind> BEL: a mark as a hook prints it. The nonce
// is the session's own, so that a mark in text the user merely shows (a
// recorded session) cannot pass for one.
[[nodiscard]] std::string prompt_mark_text(std::string_view nonce, PromptMark kind);

// Reads the marks of one nonce out of a stream of output, however it is
// cut into reads. The bytes themselves are left as they are.
class PromptMarkReader {
 public:
  // An empty nonce reads none: a shell that was given no hooks.
  explicit PromptMarkReader(std::string nonce);

  // Called at each mark read, with the marks before it and after it: what
  // was typed between two marks of one read must be set between them.
  using MarkRead = std::function<void(const PromptMarks& before, const PromptMarks& after)>;

  void read(std::span<const std::uint8_t> bytes, const MarkRead& mark_read = {});
  [[nodiscard]] const PromptMarks& marks() const { return marks_; }

 private:
  // Whether `byte` ended a mark.
  bool take(std::uint8_t byte);

  // The mark up to its kind.
  std::string prefix_;
  // How much of a mark the latest bytes match: the first `matched_` bytes
  // of the prefix; the prefix's size and one more with the kind in `kind_`
  // while its end is awaited.
  std::size_t matched_ = 0;
  char kind_ = 0;
  PromptMarks marks_;
};

// What was typed into the terminal around the shell's new lines, which
// tells whether the line the shell reads now holds anything. It is empty
// when, since the shell marked the command of its previous line, nothing
// more was typed: the command itself came before that mark. Anything typed
// after it (ahead of the prompt, or a paste of more than one line) the
// line editor may take in, where only an interrupt empties the line again.
// A shell that marks no commands (sh) is never known to have an empty line
// but at its first prompt, before anything was typed.
class TypedLines {
 public:
  // Bytes written into the terminal.
  void wrote(std::string_view bytes);
  // The shell printed one mark: the marks went from `before` to `after`.
  void marked(const PromptMarks& before, const PromptMarks& after);
  [[nodiscard]] bool line_empty(const PromptMarks& marks) const;
  // Whether a line was entered (Enter or Return typed) since the shell's
  // latest mark: what the shell runs now may be that line's command,
  // which it has not marked, or not yet (sh marks none).
  [[nodiscard]] bool entered_since_mark() const { return entered_since_mark_; }

 private:
  bool typed_ever_ = false;
  bool entered_since_mark_ = false;
  // Since the latest new line began: line ends typed, and whether anything
  // came after the last one.
  std::uint64_t enters_ = 0;
  bool after_enter_ = false;
  // Whether the shell marked a command since the latest new line began,
  // and whether anything was typed since that mark.
  bool command_marked_ = false;
  bool typed_since_command_ = false;
  // Whether the latest new line began with nothing typed for it.
  bool began_empty_ = false;
};

}  // namespace quillora::terminal
