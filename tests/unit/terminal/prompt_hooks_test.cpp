#include "terminal/prompt_hooks.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "unit/terminal/session_fixture.h"

namespace quillora::terminal {
namespace {

using test::installed;
using test::row_name;
using test::ShellHome;
using test::start;
using test::typed;

// What a user has set up for a shell, and what it shows once the session
// has started it with its prompt hooks. "{home}" stands for the home
// folder.
struct UsersSetup {
  std::string name;
  std::string program;
  // Files below the home folder.
  std::vector<std::pair<std::string, std::string>> files;
  // The environment the application has.
  std::vector<std::pair<std::string, std::string>> environment;
  std::string typed;
  std::vector<std::string> shown;
};

std::string in_home(std::string text, const ShellHome& shell) {
  const std::string home = shell.home.home().string();
  for (auto at = text.find("{home}"); at != std::string::npos; at = text.find("{home}", at + home.size())) {
    text.replace(at, 6, home);
  }
  return text;
}

class ThePromptHooksKeep : public testing::TestWithParam<UsersSetup> {};

// The hooks leave the user's own settings alone: the user's start-up files
// are still read, the variables the hooks set are given back as the user
// had them, a prompt still shows the last command's exit status, and an
// editing mode the user shows is still shown.
TEST_P(ThePromptHooksKeep, TheUsersOwnSettings) {
  const UsersSetup& c = GetParam();
  if (!installed(c.program)) GTEST_SKIP() << c.program << " is not installed here";
  ShellHome shell;
  for (const auto& [file, content] : c.files) shell.home.write_file("home/" + file, in_home(content, shell));
  std::vector<std::pair<std::string, std::string>> environment;
  for (const auto& [name, value] : c.environment) environment.emplace_back(name, in_home(value, shell));
  auto running = start(shell.context(c.program, environment), shell.home.home());
  ASSERT_TRUE(running.session);
  ASSERT_TRUE(running.session->request(typed("echo $((6*7))-done; " + c.typed + "\r")));
  ASSERT_TRUE(running.page.link->wait_for_text("42-done")) << running.page.link->output();
  for (const std::string& text : c.shown) {
    EXPECT_TRUE(running.page.link->wait_for_text(in_home(text, shell))) << text << "\n" << running.page.link->output();
  }
}

INSTANTIATE_TEST_SUITE_P(
    PromptHooks, ThePromptHooksKeep,
    testing::Values(
        UsersSetup{"bash",
                   "/bin/bash",
                   {{".inputrc", "set bell-style none\n"}},
                   {},
                   "bind -v | grep bell-style; PS1='st=$? '; (exit 7)",
                   {"set bell-style none", "st=7 "}},
        UsersSetup{"bash_showing_its_editing_mode",
                   "/bin/bash",
                   {{".inputrc", "set show-mode-in-prompt on\nset emacs-mode-string \"EMACS>\"\n"}},
                   {},
                   ":",
                   {"EMACS>"}},
        UsersSetup{"zsh",
                   "/usr/bin/zsh",
                   {{".zshenv", "FROM_ZSHENV=yes\n"}},
                   {},
                   "PS1='st=%? '; echo \"$FROM_ZSHENV-${ZDOTDIR-unset}-${INPUTRC-unset}\"; (exit 7)",
                   {"yes-unset-unset", "st=7 "}},
        UsersSetup{"zsh_with_its_own_zdotdir",
                   "/usr/bin/zsh",
                   {{"zdot/.zshenv", "FROM_ZDOTDIR=yes\n"}, {"zdot/.zshrc", "PS1='from-zshrc> '\n"}},
                   {{"ZDOTDIR", "{home}/zdot"}},
                   "echo \"$FROM_ZDOTDIR-$ZDOTDIR\"",
                   {"yes-{home}/zdot", "from-zshrc> "}},
        UsersSetup{"sh_with_its_own_env_file",
                   "/bin/sh",
                   {{".shrc", "PS1='sh$? > '\nFROM_SHRC=yes\n"}},
                   {{"ENV", "{home}/.shrc"}},
                   "echo \"$FROM_SHRC-$ENV\"; (exit 7)",
                   {"yes-{home}/.shrc", "sh7 > "}}),
    row_name<UsersSetup>);

}  // namespace
}  // namespace quillora::terminal
