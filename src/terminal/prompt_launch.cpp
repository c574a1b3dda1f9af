#include "terminal/prompt_launch.h"

#include <csignal>
#include <utility>

#include "terminal/process.h"

namespace quillora::terminal {

namespace {
constexpr std::uint64_t kInterrupt = process::SignalMasks::bit(SIGINT);
}  // namespace

PromptLaunch::PromptLaunch(std::string line, LaunchTicket ticket, std::chrono::milliseconds settle)
    : line_(std::move(line)), ticket_(std::move(ticket)), settle_(settle), deadline_(Clock::now() + settle) {}

bool PromptLaunch::advance(const ShellView& view, std::string& typed) {
  const bool overdue = Clock::now() >= deadline_;
  // Only the shell itself may have a line typed for it: a program in the
  // foreground would take the line as its input. A prompt may run one (a
  // prompt theme's program) before it shows: not yet, until the phase's
  // time is up.
  if (view.pty.foreground_group() != view.shell) {
    seen_waiting_.reset();
    return overdue ? refuse(kBusy) : false;
  }
  if (overdue) return refuse(kLaunchNoPrompt);
  const auto masks = process::signal_masks(view.shell);
  if (!masks) return refuse(kLaunchCannotTell);
  // Until the shell has taken the interrupt, a line typed for it could be
  // read as part of the line the interrupt ends, and go with it.
  if (phase_ == Phase::kInterrupted && (masks->pending & kInterrupt) != 0) return false;
  const auto waiting = process::input_wait(view.shell, view.terminal);
  if (waiting == process::InputWait::kUnknown) return refuse(kLaunchCannotTell);
  if (waiting != process::InputWait::kWaiting) {
    seen_waiting_.reset();
    return false;
  }
  // All the shell printed before it fell asleep has been read once a read
  // after this look found nothing more: only then does the output read so
  // far tell what the shell did. (The terminal hands output over a moment
  // after the write; a read that finds none waits for that hand-over.)
  if (!seen_waiting_ || *seen_waiting_ == view.empty_reads) {
    seen_waiting_ = view.empty_reads;
    return false;
  }
  return phase_ == Phase::kToPrompt ? interrupt(view) : type(view, typed);
}

bool PromptLaunch::interrupt(const ShellView& view) {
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
  // Sent while the shell waits at its prompt, the interrupt is taken by
  // its line editor at once; one taken before the editor runs (the shell
  // still busy after a job) is only noted, and then throws away the next
  // line the editor hands back: ours.
  if (::kill(view.shell, SIGINT) != 0) return refuse(kLaunchNoPrompt);
  phase_ = Phase::kInterrupted;
  deadline_ = Clock::now() + settle_;
  seen_waiting_.reset();
  output_at_interrupt_ = view.output_read;
  return false;
}

bool PromptLaunch::type(const ShellView& view, std::string& typed) {
  // A shell that dropped the line printed a fresh prompt before it waited
  // again. One that kept it printed nothing: zsh decides in a handler of
  // its own (`trap '' INT`, a TRAPINT that returns 0), which the signal
  // masks do not show.
  if (view.output_read == output_at_interrupt_) return refuse(kLaunchKeptTheLine);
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
  return true;
}

bool PromptLaunch::refuse(std::string text) {
  ticket_.refuse(std::move(text));
  return true;
}

}  // namespace quillora::terminal
