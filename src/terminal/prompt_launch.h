#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
  // Bytes of output the worker has read so far.
  std::uint64_t output_read;
  // Reads that found no output so far.
  std::uint64_t empty_reads;
};

// One launch the worker has claimed, moved on by what the shell shows each
// time the worker looks. Two phases, each with a bound of its own
// (`settle`, counted from its start): first the shell comes to wait at its
// prompt and gets the interrupt; then it prints a fresh prompt and waits
// there again, and the line is typed. A job in the foreground meanwhile
// (the user's, or one the prompt runs) is "not yet"; still there at the
// bound, it is "busy".
class PromptLaunch {
 public:
  PromptLaunch(std::string line, LaunchTicket ticket, std::chrono::milliseconds settle);

  // Looks at the shell once more. True once the launch is answered; then
  // `typed` holds the bytes to type (nothing when it was refused, or the
  // waiter gave up).
  bool advance(const ShellView& view, std::string& typed);

 private:
  using Clock = std::chrono::steady_clock;
  enum class Phase { kToPrompt, kInterrupted };

  // The steps of the two phases once the shell waits; each answers as
  // `advance` does.
  bool interrupt(const ShellView& view);
  bool type(const ShellView& view, std::string& typed);
  bool refuse(std::string text);

  std::string line_;
  LaunchTicket ticket_;
  std::chrono::milliseconds settle_;
  Phase phase_ = Phase::kToPrompt;
  Clock::time_point deadline_;
  // The reads that had found nothing when the shell was last seen waiting;
  // none while it has not been, or did something else since.
  std::optional<std::uint64_t> seen_waiting_;
  // The output read when the interrupt went.
  std::uint64_t output_at_interrupt_ = 0;
};

}  // namespace quillora::terminal
