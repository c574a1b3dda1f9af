#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/prompt_marks.h"
#include "terminal/pty.h"
#include "terminal/requests.h"

// A launch line typed for a shell only where it starts a line of its own:
// at the shell's prompt, after an interrupt has ended whatever line the
// user left there.
namespace quillora::terminal {

// Typed before a launch line where the shell edits its line itself and the
// terminal's kill character is the usual one: the cursor to the end
// (Ctrl+E), the whole line killed (Ctrl+U).
inline constexpr std::string_view kClearEditedLine = "\x05\x15";

// Launch refusals, as sentences the page shows as they are.
inline constexpr char kLaunchNoPrompt[] =
    "The shell did not come back to its prompt, so the agent was not started. Try again once the terminal is idle.";
inline constexpr char kLaunchIgnoresInterrupt[] =
    "The shell ignores or blocks the interrupt (Ctrl+C), so a line left unfinished at its prompt could take the "
    "agent's command. The agent was not started: type its command yourself.";
inline constexpr char kLaunchCannotTell[] =
    "The system does not let the application see whether the shell waits at its prompt, so the agent was not "
    "started. Type its command yourself.";
inline constexpr char kLaunchKeptTheLine[] =
    "The shell showed no fresh prompt after the interrupt (Ctrl+C), so a line left unfinished at its prompt could "
    "take the agent's command. The agent was not started: type its command yourself.";
inline constexpr char kLaunchUnknownPrompt[] =
    "The shell waits for input, but not at a prompt the terminal recognises (a command may be reading what is "
    "typed, or the shell's start-up files replace the prompt hooks the terminal gives it), so the agent was not "
    "started. Type its command yourself.";
inline constexpr char kLaunchNoKillCharacter[] =
    "The terminal has no character that erases a typed line (stty kill is undefined), so text typed at the prompt "
    "could become part of the agent's command. The agent was not started: type its command yourself.";
inline constexpr char kLaunchCannotEmptyInput[] =
    "The terminal's typed input could not be emptied, so it could become part of the agent's command. The agent "
    "was not started: type its command yourself.";

// The worker's terminal and shell as a launch looks at them.
struct ShellView {
  const Pty& pty;
  pid_t shell;
  // The path of the terminal's program end, as the shell's descriptors show it.
  const std::string& terminal;
  // The marks the shell's prompt hooks printed so far.
  const PromptMarks& marks;
  // Whether the line the shell reads now is a new one that holds nothing
  // typed (see `TypedLines`).
  bool line_empty;
  // Whether a line was entered since the shell's latest mark.
  bool line_entered;
  // Reads that found no output so far.
  std::uint64_t empty_reads;
};

// One launch the worker has claimed, moved on by what the shell shows each
// time the worker looks: at the launch, at each output and once after a
// read that found none. All under one bound, counted from the claim. On a
// new line that holds nothing typed, the line is typed at once. Otherwise
// the shell first comes to its prompt and, asleep on its input, gets the
// interrupt, which ends whatever was left on the line; once it marks a
// fresh prompt the line is typed. A job in the foreground meanwhile may be
// the prompt's own work (a prompt command): it is waited for; still there
// at the bound, it is "busy". Past the bound the launch is answered and
// never typed.
class PromptLaunch {
 public:
  using Clock = std::chrono::steady_clock;

  PromptLaunch(std::string line, LaunchTicket ticket, Clock::time_point deadline);

  // What the worker does after a look.
  enum class Next {
    kAnswered,         // `typed` holds the bytes to type (none after a refusal)
    kLookAfterARead,   // look again once a read has found nothing more
    kWaitForTheShell,  // look again at the shell's next output, or at the bound
  };
  Next advance(const ShellView& view, std::string& typed);

  [[nodiscard]] Clock::time_point deadline() const { return deadline_; }

 private:
  enum class Phase { kToPrompt, kInterrupted };

  // The steps of the two phases; each answers as `advance` does.
  Next interrupt(const ShellView& view);
  Next type(const ShellView& view, std::string& typed);
  Next refuse(std::string text);
  // Whether the shell marked a fresh prompt since the interrupt.
  [[nodiscard]] bool fresh_prompt(const PromptMarks& marks) const;
  // Whether the job in the terminal's foreground is the shell's own work,
  // which the launch may wait for, rather than a program of the user's.
  [[nodiscard]] bool shells_own_job(const ShellView& view) const;

  std::string line_;
  LaunchTicket ticket_;
  Phase phase_ = Phase::kToPrompt;
  Clock::time_point deadline_;
  // The marks when the interrupt went.
  PromptMarks marks_at_interrupt_;
  // The reads that had found nothing when the shell was first seen as it
  // is now, waiting on its input or running a job of the user's; none
  // while it has not been, or did something else since.
  std::optional<std::uint64_t> seen_waiting_;
  std::optional<std::uint64_t> seen_users_job_;
};

}  // namespace quillora::terminal
