/*
 * Runs a git command that contacts a server and decides whether the stored GitHub login goes with
 * it. Without a login, git starts as the user set it up. With one, an askpass helper is started
 * first and git learns its script and socket through the environment. Both paths call
 * `bound_network` before `run_network`, since the first edits the command that the second starts.
 */
#include "git/remote/network_run.h"

#include "git/github_account/keychain.h"
#include "git/remote/existing_credential.h"

namespace quillora::git::remote {

namespace {

// The stored login to feed for `url`, or none for a plain run.
std::optional<github_account::Credential> login_to_feed(const Git& git, const std::optional<std::filesystem::path>& cwd,
                                                        const std::optional<std::string>& url,
                                                        const NetworkOptions& options) {
  if (!url) return std::nullopt;
  auto parsed = github_url(*url, options.github);
  if (!parsed) return std::nullopt;
  auto stored = github_account::keychain::Keychain(git.context, git.stop).load();
  // A failed load counts the same as no stored login: the run goes ahead plain.
  if (!stored || !*stored) return std::nullopt;
  // With "ann" in the URL and "bob" stored, git runs plain; a URL without a user name takes the
  // stored login.
  if (!parsed->username.empty() && parsed->username != (*stored)->login) return std::nullopt;
  // Asked last because it may start git twice, which the checks above can spare.
  if (existing_credential(git, cwd, *parsed)) return std::nullopt;
  return std::move(**stored);
}

}  // namespace

RunResult git_remote(const Git& git, std::vector<std::string> args, const std::optional<std::filesystem::path>& cwd,
                     const std::optional<std::string>& url, const NetworkOptions& options) {
  auto credential = login_to_feed(git, cwd, url, options);
  if (!credential) {
    base::Command prepared = command(git, std::move(args), cwd);
    bound_network(git, prepared, url);
    return run_network(git, prepared);
  }

  const askpass::Settings settings = options.askpass.value_or(askpass::Settings::from(git.context.tools, options.github));
  // Held until this function returns, so the script and socket outlast the git run.
  auto helper = askpass::AskPass::start(std::move(*credential), settings);
  if (!helper) return std::unexpected(base::SpawnError{0, helper.error(), git.context.tools.git});

  // Git takes "-c" settings only ahead of the subcommand, so they go in front of `args`.
  std::vector<std::string> fed{"-c", "credential.helper=", "-c", "credential.interactive=true"};
  fed.insert(fed.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  base::Command prepared = command(git, std::move(fed), cwd);
  quiet_trace(prepared);
  prepared.env_set("GIT_ASKPASS", (*helper)->script_path().string());
  prepared.env_set(std::string(askpass::kSocketVariable), (*helper)->socket_path().string());
  prepared.env_set("GIT_TERMINAL_PROMPT", "0");
  // Git's messages come untranslated, whatever the user's locale.
  prepared.env_set("LC_ALL", "C");
  bound_network(git, prepared, url);
  auto ran = run_network(git, prepared);
  if (ran) (*helper)->redact(*ran);
  return ran;
}

}  // namespace quillora::git::remote
