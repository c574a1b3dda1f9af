#pragma once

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

// What every git run needs: where git is found and the environment it gets
// (the application's own, as a snapshot), and the token that ends a run when
// the application quits. A run has no time limit of its own.
struct Git {
  base::Context context;
  std::stop_token stop;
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

// `command` and `run` in one step, in `cwd`.
[[nodiscard]] RunResult run_in(const Git& git, const std::filesystem::path& cwd, std::vector<std::string> args);

// Output bytes as text: invalid UTF-8 replaced by U+FFFD, then trimmed of
// Unicode White_Space at both ends.
[[nodiscard]] std::string decode_output(std::string_view bytes);

// Git's error output: the decoded stderr (possibly empty).
[[nodiscard]] std::string error_output(const base::Output& output);

// Git's failure text: the decoded stderr, or the decoded stdout when stderr
// says nothing (possibly empty).
[[nodiscard]] std::string failure_text(const base::Output& output);

}  // namespace quillora::git
