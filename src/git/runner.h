#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.h"
#include "base/tools.h"

// How the git subsystem runs the user's own git: one place decides the
// program, the environment, the streams and the session of every run, so
// no caller can forget one of them.
namespace quillora::git {

// How long a git run that talks to a server may go on. A server that
// accepts the connection and then stays silent would otherwise hold the run,
// and everything waiting for it, until the application quits.
struct NetworkBounds {
  // Silence that ends the run: an http(s) transfer slower than one byte a
  // second for this long, an ssh connection not made within it or whose
  // server stops answering keep-alives for about this long.
  std::chrono::seconds stall{60};
  // The whole run, whatever the transport (git://, or an ssh server that
  // answers keep-alives but never sends data); none leaves only `stall`.
  std::optional<std::chrono::steady_clock::duration> deadline = std::chrono::hours(1);
};

// What every git run needs: where git is found and the environment it gets
// (the application's own, as a snapshot), the token that ends a run when
// the application quits (or its window's git is stopped), and the bounds of
// a run that contacts a server.
// A local run has no time limit of its own: it ends with its work or with
// the token.
struct Git {
  base::Context context;
  std::stop_token stop;
  NetworkBounds network{};
};

// The run could not be started (`SpawnError`), or git ran and ended with
// the status and output in `Output`.
using RunResult = std::expected<base::Output, base::SpawnError>;

// A git command ready to run: `ToolPaths::git` looked up on the PATH of the
// context's environment, that environment unchanged, stdin the null device,
// stdout and stderr captured, and a session of its own. Without a
// controlling terminal git cannot stop the application to ask for a user
// name or password on the terminal it was started from: such a prompt fails
// at once instead.
[[nodiscard]] base::Command command(const Git& git, std::vector<std::string> args,
                                    std::optional<std::filesystem::path> cwd = std::nullopt);

// Runs a command made by `command` (and perhaps edited since) and waits for
// it; quitting the application is the only thing that ends it early.
[[nodiscard]] RunResult run(const Git& git, const base::Command& prepared);

// The same, keeping at most `stdout_cap` bytes of the standard output (the
// rest is read and dropped; `out_truncated` then says so).
[[nodiscard]] RunResult run_capped(const Git& git, const base::Command& prepared, std::size_t stdout_cap);

// Readies `prepared` to contact `url` (the remote's URL, when known) within
// `git.network`: git's low-speed limit for http(s), unless the environment
// already sets one, and, for an ssh URL (as written, or once the settings'
// "insteadOf" rewrites it), connect and keep-alive timeouts when neither
// the environment nor git's settings name an ssh command of the user's own
// (that one is left as it is).
void bound_network(const Git& git, base::Command& prepared, const std::optional<std::string>& url);

// Runs a command readied by `bound_network`: as `run`, and ended (its whole
// session killed, `timed_out` set) at `git.network.deadline`.
[[nodiscard]] RunResult run_network(const Git& git, const base::Command& prepared);

// True for a URL git reaches over ssh: "ssh://", "git+ssh://",
// "ssh+git://", or the short form "[user@]host:path" (a colon before any
// slash, without "://").
[[nodiscard]] bool is_ssh_url(std::string_view url);

// `command` and `run` in one step, in `cwd`.
[[nodiscard]] RunResult run_in(const Git& git, const std::filesystem::path& cwd, std::vector<std::string> args);

// Output bytes as text: invalid UTF-8 replaced by U+FFFD, then trimmed of
// Unicode White_Space at both ends.
[[nodiscard]] std::string decode_output(std::string_view bytes);

// Git's error output: the decoded stderr (possibly empty), followed by
// `kNoAnswerInTime` for a run ended at its deadline, or `kStoppedEarly` for
// a run ended by its stop token.
[[nodiscard]] std::string error_output(const base::Output& output);

// What a failure text says of a run ended at its deadline.
inline constexpr std::string_view kNoAnswerInTime = "The server did not answer in time.";

// What a failure text says of a run ended by its stop token (the window's
// git stopped, or the application quitting).
inline constexpr std::string_view kStoppedEarly = "Git was stopped before it finished.";

// Git's failure text: the decoded stderr, or the decoded stdout when stderr
// says nothing (possibly empty), followed by the same sentences.
[[nodiscard]] std::string failure_text(const base::Output& output);

}  // namespace quillora::git
