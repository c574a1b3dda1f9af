#include "terminal/prompt_marks.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quillora::terminal {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The output a shell prints around its marks, and the marks it holds, in
// order, as one reader sees them.
struct Stream {
  std::string name;
  std::string output;
  PromptMarks expected;
};

PromptMarks marks(std::uint64_t prompts, std::uint64_t readings, std::uint64_t commands, std::uint64_t fresh_lines,
                  std::optional<PromptMark> last, bool at_fresh_line) {
  return {prompts, readings, commands, fresh_lines, last, at_fresh_line};
}

const std::string kNonce = "0123456789abcdef";
const std::string kPrompt = prompt_mark_text(kNonce, PromptMark::kPrompt);
const std::string kReading = prompt_mark_text(kNonce, PromptMark::kReading);
const std::string kCommand = prompt_mark_text(kNonce, PromptMark::kCommand);

// Read whole and in every split into two reads: a mark cut by a read is
// still one mark, and text that only resembles one is none.
TEST(PromptMarkReader, CountsTheSessionsMarksWhereverTheReadsCutThem) {
  const std::vector<Stream> streams{
      {"a prompt, a command and the next prompt", kPrompt + "user@host:~$ " + kReading + "ls\r\n" + kCommand +
                                                      "a b\r\n" + kPrompt + "$ " + kReading,
       marks(2, 2, 1, 2, PromptMark::kReading, true)},
      {"a command runs", kPrompt + "$ " + kReading + kCommand + "output", marks(1, 1, 1, 1, PromptMark::kCommand, false)},
      // The prompt's own mark replaced: the command's mark comes before.
      {"a line after a command", kCommand + "output\r\n$ " + kReading, marks(0, 1, 1, 1, PromptMark::kReading, true)},
      // A continuation prompt reads a line that is not new.
      {"a continuation line", kPrompt + "$ " + kReading + "echo \\\r\n> " + kReading,
       marks(1, 2, 0, 1, PromptMark::kReading, false)},
      // An escape inside a mark begins the next one.
      {"a mark broken off by another", "\x1b]7717;" + kNonce.substr(0, 5) + kReading,
       marks(0, 1, 0, 0, PromptMark::kReading, false)},
      {"another session's nonce", prompt_mark_text("fedcba9876543210", PromptMark::kReading),
       marks(0, 0, 0, 0, {}, false)},
      {"other commands and text", "\x1b]0;title\a\x1b]7717;\x1b[1mbold\x1b[0m", marks(0, 0, 0, 0, {}, false)},
  };
  for (const Stream& stream : streams) {
    for (std::size_t cut = 0; cut <= stream.output.size(); ++cut) {
      SCOPED_TRACE(stream.name + ", cut at " + std::to_string(cut));
      PromptMarkReader reader(kNonce);
      reader.read(bytes_of(std::string_view(stream.output).substr(0, cut)));
      reader.read(bytes_of(std::string_view(stream.output).substr(cut)));
      EXPECT_EQ(reader.marks().prompts, stream.expected.prompts);
      EXPECT_EQ(reader.marks().readings, stream.expected.readings);
      EXPECT_EQ(reader.marks().commands, stream.expected.commands);
      EXPECT_EQ(reader.marks().fresh_lines, stream.expected.fresh_lines);
      EXPECT_EQ(reader.marks().last, stream.expected.last);
      EXPECT_EQ(reader.marks().at_fresh_line, stream.expected.at_fresh_line);
    }
  }
}

// A shell that was given no hooks has no nonce: nothing it prints counts.
TEST(PromptMarkReader, WithoutANonceReadsNone) {
  PromptMarkReader reader("");
  reader.read(bytes_of("\x1b]7717;;R\a" + kReading));
  EXPECT_FALSE(reader.marks().last.has_value());
  EXPECT_EQ(reader.marks().readings, 0u);
}

// What the worker sees of a session, in order: bytes typed into the
// terminal, and output the shell printed.
struct Event {
  bool typed;
  std::string bytes;
};
Event in(std::string bytes) { return {true, std::move(bytes)}; }
Event out(std::string bytes) { return {false, std::move(bytes)}; }

struct Session {
  std::string name;
  std::vector<Event> events;
  bool line_empty;
};

// A launch types into a new line without an interrupt only when nothing
// typed can be on it: whatever was typed after the shell marked its last
// command (typed ahead of the prompt, a pasted second line, text at the
// prompt) may be on the line, and so may anything when the shell marks no
// commands.
TEST(TypedLines, ALineIsEmptyOnlyWhenNothingWasTypedForIt) {
  const std::string prompt = kPrompt + "$ " + kReading;
  const std::vector<Session> sessions{
      {"the first prompt", {out(prompt)}, true},
      {"typed ahead of the first prompt", {in("ls "), out(prompt)}, false},
      {"after a command", {out(prompt), in("ls\r"), out(kCommand + "a b\r\n" + prompt)}, true},
      // A loaded machine reads several marks at once.
      {"after a command typed ahead, read with its prompt",
       {in("ls\r"), out(prompt + kCommand + "a b\r\n"), out(prompt)},
       true},
      {"after a command typed ahead, all read at once", {in("ls\r"), out(prompt + kCommand + prompt)}, true},
      {"the command typed key by key", {out(prompt), in("l"), in("s"), in("\r"), out(kCommand + prompt)}, true},
      {"text typed at the prompt", {out(prompt), in("ls\r"), out(kCommand + prompt), in("touch x ")}, false},
      {"typed while the command ran", {out(prompt), in("ls\r"), out(kCommand), in("touch x "), out(prompt)}, false},
      {"a whole line typed while it ran", {out(prompt), in("ls\r"), out(kCommand), in("echo \"open\r"), out(prompt)},
       false},
      {"a paste of two lines", {out(prompt), in("ls\rtouch x "), out(kCommand + prompt)}, false},
      {"a continuation line", {out(prompt), in("echo \\\r"), out("> " + kReading)}, false},
      {"a shell that marks no command", {out(prompt), in("ls\r"), out("a b\r\n" + prompt)}, false},
  };
  for (const Session& session : sessions) {
    SCOPED_TRACE(session.name);
    PromptMarkReader reader(kNonce);
    TypedLines typed;
    for (const Event& event : session.events) {
      if (event.typed) {
        typed.wrote(event.bytes);
      } else {
        reader.read(bytes_of(event.bytes),
                    [&](const PromptMarks& before, const PromptMarks& after) { typed.marked(before, after); });
      }
    }
    EXPECT_EQ(typed.line_empty(reader.marks()), session.line_empty);
  }
}

}  // namespace
}  // namespace quillora::terminal
