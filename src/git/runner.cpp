#include "git/runner.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"

namespace quillora::git {

base::Command command(const Git& git, std::vector<std::string> args, std::optional<std::filesystem::path> cwd) {
  base::Command prepared(git.context.tools.git, std::move(args));
  prepared.env_base(git.context.environment);
  prepared.cwd = std::move(cwd);
  prepared.in = base::Stdio::null();
  prepared.out = base::Stdio::pipe();
  prepared.err = base::Stdio::pipe();
  prepared.group = base::ProcessGroup::kNewSession;
  return prepared;
}

RunResult run(const Git& git, const base::Command& prepared) {
  return run_capped(git, prepared, base::RunOptions::kUnlimited);
}

RunResult run_capped(const Git& git, const base::Command& prepared, std::size_t stdout_cap) {
  base::RunOptions options;
  options.stop = git.stop;
  options.stdout_cap = stdout_cap;
  return base::run(prepared, options);
}

bool is_ssh_url(std::string_view url) {
  for (std::string_view scheme : {"ssh://", "git+ssh://", "ssh+git://"}) {
    if (url.starts_with(scheme)) return true;
  }
  if (url.find("://") != std::string_view::npos) return false;
  const std::size_t colon = url.find(':');
  return colon != std::string_view::npos && colon > 0 && url.substr(0, colon).find('/') == std::string_view::npos;
}

namespace {

// Whether git's settings in `cwd` (or the user's own, without one) name an
// ssh command.
bool configured_ssh_command(const Git& git, const std::optional<std::filesystem::path>& cwd) {
  auto ran = run(git, command(git, {"config", "--get", "core.sshCommand"}, cwd));
  return ran && ran->status.success() && !decode_output(ran->out).empty();
}

// Whether git reaches `url` over ssh from `cwd`: the URL itself, or what
// the settings' "insteadOf" rewrites make of it (an https URL that the
// user's settings send over ssh). Only a URL with a scheme is asked about:
// a remote's own URL comes already rewritten, and a plain path or name
// costs no extra git run.
bool reached_over_ssh(const Git& git, const std::string& url, const std::optional<std::filesystem::path>& cwd) {
  if (is_ssh_url(url)) return true;
  if (url.find("://") == std::string::npos) return false;
  auto ran = run(git, command(git, {"ls-remote", "--get-url", "--", url}, cwd));
  return ran && ran->status.success() && is_ssh_url(decode_output(ran->out));
}

}  // namespace

void bound_network(const Git& git, base::Command& prepared, const std::optional<std::string>& url) {
  const base::Environment environment = prepared.environment();
  const auto stall = std::max<std::chrono::seconds::rep>(git.network.stall.count(), 1);
  // Git reads these over its own settings; a user's explicit choice stays.
  if (!environment.get("GIT_HTTP_LOW_SPEED_LIMIT") && !environment.get("GIT_HTTP_LOW_SPEED_TIME")) {
    prepared.env_set("GIT_HTTP_LOW_SPEED_LIMIT", "1");
    prepared.env_set("GIT_HTTP_LOW_SPEED_TIME", std::to_string(stall));
  }
  if (!url) return;
  if (environment.get("GIT_SSH_COMMAND") || environment.get("GIT_SSH")) return;
  if (!reached_over_ssh(git, *url, prepared.cwd)) return;
  if (configured_ssh_command(git, prepared.cwd)) return;
  // Three unanswered keep-alives end the connection.
  const auto alive = std::max<std::chrono::seconds::rep>(stall / 3, 1);
  prepared.env_set("GIT_SSH_COMMAND", fmt::format("ssh -o ConnectTimeout={} -o ServerAliveInterval={} "
                                                  "-o ServerAliveCountMax=3",
                                                  stall, alive));
}

RunResult run_network(const Git& git, const base::Command& prepared) {
  base::RunOptions options;
  options.stop = git.stop;
  if (git.network.deadline) options.deadline = std::chrono::steady_clock::now() + *git.network.deadline;
  return base::run(prepared, options);
}

RunResult run_in(const Git& git, const std::filesystem::path& cwd, std::vector<std::string> args) {
  return run(git, command(git, std::move(args), cwd));
}

std::string decode_output(std::string_view bytes) { return std::string(base::trim(base::decode_lossy(bytes))); }

namespace {

// `text`, then a sentence saying why the run was ended early, when it was:
// git killed by a signal often says nothing, and the page must not show an
// empty or puzzling failure.
std::string with_ending(std::string text, const base::Output& output) {
  std::string_view why;
  if (output.timed_out) {
    why = kNoAnswerInTime;
  } else if (output.stopped) {
    why = kStoppedEarly;
  } else {
    return text;
  }
  return text.empty() ? std::string(why) : fmt::format("{}\n{}", text, why);
}

}  // namespace

std::string error_output(const base::Output& output) { return with_ending(decode_output(output.err), output); }

std::string failure_text(const base::Output& output) {
  std::string text = decode_output(output.err);
  return with_ending(text.empty() ? decode_output(output.out) : std::move(text), output);
}

}  // namespace quillora::git
