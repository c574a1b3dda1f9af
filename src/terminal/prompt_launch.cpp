#include "terminal/prompt_launch.h"

#include <csignal>
#include <utility>

#include "terminal/process.h"

namespace quillora::terminal {

namespace {

constexpr std::uint64_t kInterrupt = process::SignalMasks::bit(SIGINT);

// Whether all the shell printed before it was first seen as it is now has
// been read: once a read after that look found nothing more. Until then
// the marks read so far may lag behind what it did. (The terminal hands
// output over a moment after the write; a read that finds none waits for
// that hand-over.) `since` keeps the reads that had found nothing at the
// first look.
bool read_all_since(std::optional<std::uint64_t>& since, std::uint64_t empty_reads) {
  if (since && *since != empty_reads) return true;
  since = empty_reads;
  return false;
}

}  // namespace

PromptLaunch::PromptLaunch(std::string line, LaunchTicket ticket, Clock::time_point deadline)
    : line_(std::move(line)), ticket_(std::move(ticket)), deadline_(deadline) {}

PromptLaunch::Next PromptLaunch::advance(const ShellView& view, std::string& typed) {
  // Past the bound this look is the last: what still holds the launch back
  // is the answer.
  const bool last_look = Clock::now() >= deadline_;
  const auto not_yet = [&](std::string_view reason, Next next = Next::kWaitForTheShell) {
    return last_look ? refuse(std::string(reason)) : next;
  };
  // Only the shell itself may have a line typed for it: a program in the
  // foreground would take the line as its input. The user's program makes
  // the launch "busy" at once, however soon it would end: the agent must
  // not start once it has. Only the shell's own work is waited for, until
  // the bound.
  if (view.pty.foreground_group() != view.shell) {
    seen_waiting_.reset();
    if (shells_own_job(view)) {
      seen_users_job_.reset();
      return not_yet(kBusy);
    }
    // Told by the marks, which may not all have been read: the prompt's
    // mark may follow the command's, the command over.
    if (!read_all_since(seen_users_job_, view.empty_reads)) return not_yet(kBusy, Next::kLookAfterARead);
    return refuse(kBusy);
  }
  seen_users_job_.reset();
  const auto masks = process::signal_masks(view.shell);
  if (!masks) return refuse(kLaunchCannotTell);
  if (phase_ == Phase::kInterrupted) {
    // Until the shell has taken the interrupt, what it shows came before
    // it, and a line typed for it could go with the line the interrupt
    // ends.
    if ((masks->pending & kInterrupt) != 0) return not_yet(kLaunchKeptTheLine);
    if (fresh_prompt(view.marks)) return type(view, typed);
  } else if (view.line_empty) {
    // A new line with nothing typed on it: nothing to end, and the line
    // editor takes the launch line as typed keys once it reads, whether or
    // not it sleeps on the terminal yet. (An interrupt sent before its
    // editor reads is lost to bash and zsh now and then.)
    return type(view, typed);
  }
  const auto waiting = process::input_wait(view.shell, view.terminal);
  if (waiting == process::InputWait::kUnknown) return refuse(kLaunchCannotTell);
  const char* const held_by = phase_ == Phase::kToPrompt ? kLaunchNoPrompt : kLaunchKeptTheLine;
  if (waiting != process::InputWait::kWaiting) {
    seen_waiting_.reset();
    return not_yet(held_by);
  }
  // Only once all it printed before it fell asleep has been read do the
  // marks tell what the shell did.
  if (!read_all_since(seen_waiting_, view.empty_reads)) return not_yet(held_by, Next::kLookAfterARead);
  // Asleep on its input with everything it printed read.
  if (phase_ == Phase::kInterrupted) {
    // It took the interrupt and went back to reading without a fresh
    // prompt: a handler of its own kept the line (zsh decides in one, a
    // `trap '' INT` or a TRAPINT that returns 0, which the signal masks do
    // not show), whatever that handler printed.
    return refuse(kLaunchKeptTheLine);
  }
  // No mark yet, or a command line began since the last: the shell waits,
  // but not at a prompt it marked (a `read` of the user's, or start-up
  // files that replaced the hooks).
  if (!view.marks.last || view.marks.last == PromptMark::kCommand) return refuse(kLaunchUnknownPrompt);
  return interrupt(view);
}

bool PromptLaunch::shells_own_job(const ShellView& view) const {
  // The shell's answer to the interrupt this launch sent, before it marks
  // anything: its trap, or the work of the prompt it begins. Nothing was
  // typed since; the interrupt ended the line that was.
  if (phase_ == Phase::kInterrupted && view.marks == marks_at_interrupt_) return true;
  // A line entered since the latest mark: what runs may be its command,
  // which sh never marks and bash or zsh may not have marked yet.
  if (view.line_entered) return false;
  // Before its first mark the shell reads its start-up files.
  if (!view.marks.last) return true;
  // The prompt's mark is the first thing the prompt runs (bash's prompt
  // command, zsh's precmd hooks, sh's PS1), and the shell reads a line only
  // after it: what runs while it is the latest mark is the prompt's work, a
  // prompt command or hook the user or a theme added after the session's.
  // Any other latest mark is not:
  // - a command's (bash's PS0, zsh's preexec): the line the user entered
  //   runs. Prompt work that runs before the session's hook shows this mark
  //   too (a prompt command set outright in bash, zsh's `precmd` function,
  //   which runs before its precmd hooks): it cannot be told from the
  //   user's program, and the launch is "busy" while it runs, the answer
  //   for any program in the foreground;
  // - a reading mark: the line editor reads, and a program now came from
  //   keys the user typed (a key bound to a program, a finder widget) or,
  //   in sh, which marks no command, from a line typed ahead of its prompt.
  return *view.marks.last == PromptMark::kPrompt;
}

bool PromptLaunch::fresh_prompt(const PromptMarks& marks) const {
  // A shell whose prompt ended with the mark of a line being read (its
  // line editor's) is at a fresh prompt once it reads a line again: the
  // editor runs, and takes the launch line as typed keys. One whose prompt
  // had only the mark of its start (bash without line editing) reads the
  // terminal's line right after that.
  if (marks.readings > marks_at_interrupt_.readings) return true;
  return marks_at_interrupt_.last != PromptMark::kReading && marks.prompts > marks_at_interrupt_.prompts;
}

PromptLaunch::Next PromptLaunch::interrupt(const ShellView& view) {
  // A line left pending (after a trailing backslash or inside an open
  // quote) would take the launch line as its continuation: the agent would
  // start elsewhere, and a folder's name could end the quote and run as
  // commands. An interrupt, as Ctrl+C gives, makes the shell drop it; a
  // shell that ignores it, or blocks it while it reads, would not. Read
  // again now that it waits: what it blocks while it waits counts.
  const auto masks = process::signal_masks(view.shell);
  if (!masks) return refuse(kLaunchCannotTell);
  if (((masks->ignored | masks->blocked) & kInterrupt) != 0) return refuse(kLaunchIgnoresInterrupt);
  // Refused before the user's line is touched.
  const auto mode = view.pty.input_mode();
  if (!mode) return refuse(kLaunchCannotTell);
  if (mode->line_mode && !mode->kill) return refuse(kLaunchNoKillCharacter);
  // Sent while the shell sleeps on its input, the interrupt is taken by its
  // line editor at once, which drops the line and begins a fresh prompt.
  if (::kill(view.shell, SIGINT) != 0) return refuse(kLaunchNoPrompt);
  phase_ = Phase::kInterrupted;
  seen_waiting_.reset();
  marks_at_interrupt_ = view.marks;
  return Next::kWaitForTheShell;
}

PromptLaunch::Next PromptLaunch::type(const ShellView& view, std::string& typed) {
  const auto mode = view.pty.input_mode();
  if (!mode) return refuse(kLaunchCannotTell);
  // What was typed and not read yet would become the start of the launch
  // line. In line mode the terminal keeps the whole unfinished line so,
  // whatever the shell did with the interrupt (`rm -rf ` typed at a dash
  // prompt would take the deck's folder as its argument).
  if (!view.pty.discard_typed_input()) return refuse(kLaunchCannotEmptyInput);
  std::string clear;
  if (mode->line_mode) {
    if (!mode->kill) return refuse(kLaunchNoKillCharacter);
    // The terminal's own kill character, whatever the user made it
    // (`stty kill ^X`): a Ctrl+U would be typed as text.
    clear = *mode->kill;
  } else if (mode->kill == kClearEditedLine.back()) {
    // The shell edits the line itself, and the interrupt gave it a fresh,
    // empty one. Belt and braces where the line editors surely read them
    // so: the cursor to the end, the line killed. Readline follows the
    // terminal's kill character, and once the user changed it Ctrl+U is
    // typed as text (and Ctrl+X begins a key sequence): nothing then.
    clear = kClearEditedLine;
  }
  if (ticket_.accept()) typed = clear + line_;
  return Next::kAnswered;
}

PromptLaunch::Next PromptLaunch::refuse(std::string text) {
  ticket_.refuse(std::move(text));
  return Next::kAnswered;
}

}  // namespace quillora::terminal
