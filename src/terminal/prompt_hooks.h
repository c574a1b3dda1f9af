#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "base/environment.h"
#include "base/files.h"

// The hooks a shell we start is given so that its prompt marks itself
// (terminal/prompt_marks.h), each through what that shell reads at start,
// with no change to the user's own files:
// - bash: PROMPT_COMMAND runs a function taken from the environment that
//   marks the prompt and hands the last exit status on to the user's
//   prompt; PS0 marks a command; readline, its line editor, reads a
//   start-up file of ours (INPUTRC, which includes the user's own) that
//   prints the reading mark as the editor's mode string at each line it
//   reads. The editor's mark outlives a profile that sets PROMPT_COMMAND
//   or PS1 outright; the prompt command's serves where line editing is
//   off.
// - zsh: ZDOTDIR names a folder whose .zshenv gives ZDOTDIR back, reads the
//   user's own .zshenv and adds a precmd hook; that hook's first run, after
//   every start-up file, adds the preexec hook and the line editor's
//   line-init hook, so that no start-up file can undo them.
// - POSIX shells (dash, ksh, sh): ENV names a file that an interactive
//   shell reads after its profile; it gives ENV back, reads the user's own
//   ENV file and wraps PS1 in the prompt's mark and the reading mark.
// SHELL may name a wrapper that starts another shell, so every shell gets
// all three; each reads only its own. A shell whose start-up replaces its
// hook marks nothing, and a launch then refuses with a sentence rather
// than guess.
namespace quillora::terminal {

class PromptHooks {
 public:
  // Writes the hook files of one session into a new private folder, below
  // the TMPDIR of `environment` when that names a folder. `environment` is
  // the one the shell starts with: the user's own INPUTRC, ZDOTDIR, ENV,
  // PROMPT_COMMAND and PS0 in it are still read.
  static std::expected<PromptHooks, std::string> create(const base::Environment& environment);

  // The variables to start the shell with, over `environment`.
  [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& variables() const { return variables_; }
  // What the marks of this session carry.
  [[nodiscard]] const std::string& nonce() const { return nonce_; }

 private:
  PromptHooks(base::TempDir folder, std::string nonce) : folder_(std::move(folder)), nonce_(std::move(nonce)) {}

  // Kept until the session ends: a shell started inside it may read the
  // files too.
  base::TempDir folder_;
  std::string nonce_;
  std::vector<std::pair<std::string, std::string>> variables_;
};

}  // namespace quillora::terminal
