#include "git/remote/existing_credential.h"

#include <fmt/format.h>

#include "git/remote.h"

namespace quillora::git::remote {

namespace {

bool succeeds(const Git& git, const base::Command& prepared) {
  auto ran = run(git, prepared);
  return ran && !ran->stopped && ran->status.success();
}

}  // namespace

bool existing_credential(const Git& git, const std::optional<std::filesystem::path>& cwd, const base::Url& url) {
  const base::Environment& environment = git.context.environment;
  if (environment.get_non_empty("GIT_ASKPASS") || environment.get_non_empty("SSH_ASKPASS")) return true;

  base::Command ask_pass = command(git, {"config", "--get", "core.askPass"}, cwd);
  ask_pass.out = base::Stdio::null();
  ask_pass.err = base::Stdio::null();
  if (succeeds(git, ask_pass)) return true;

  // The user's own helpers, asked without any way to prompt: a helper that
  // knows the URL answers, every other path fails at once.
  base::Command fill = command(git, {"-c", "credential.interactive=false", "credential", "fill"}, cwd);
  quiet_trace(fill);
  fill.env_set("GIT_ASKPASS", git.context.tools.false_program);
  fill.env_set("GIT_TERMINAL_PROMPT", "0");
  fill.in = base::Stdio::from_bytes(fmt::format("url={}\n\n", url.serialize()));
  fill.out = base::Stdio::null();
  fill.err = base::Stdio::null();
  return succeeds(git, fill);
}

}  // namespace quillora::git::remote
