#include "terminal/prompt_hooks.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "base/hex.h"
#include "base/random.h"
#include "base/text.h"
#include "terminal/prompt_marks.h"

namespace quillora::terminal {

namespace {

namespace fs = std::filesystem;
using base::shell_quote;

// The variables the hooks set, which the shell's own hook gives back as
// the user had them once it has read its files.
constexpr std::array<std::string_view, 5> kHookVariables{"INPUTRC", "ZDOTDIR", "ENV", "PROMPT_COMMAND", "PS0"};
constexpr std::string_view kBashHook = "__quillora_prompt";
// The most of the user's readline file read to see whether it shows the
// editing mode itself.
constexpr std::size_t kInputrcLimit = 1 << 20;

std::string new_nonce() {
  if (auto bytes = base::random_bytes(8)) return base::hex_encode(*bytes);
  // Not a secret, only unlikely to appear in text by chance.
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return fmt::format("{:x}{:x}", static_cast<unsigned>(::getpid()), static_cast<unsigned long long>(now));
}

std::string mark(std::string_view nonce, PromptMark kind) { return shell_quote(prompt_mark_text(nonce, kind)); }

// Lines of sh that set the hooks' variables back to what the user had.
std::string give_back(const base::Environment& environment) {
  std::string lines;
  for (std::string_view name : kHookVariables) {
    if (auto value = environment.get(name)) {
      lines += fmt::format("{}={}; export {}\n", name, shell_quote(*value), name);
    } else {
      lines += fmt::format("unset {}\n", name);
    }
  }
  return lines;
}

std::expected<void, std::string> write_hook(const fs::path& path, std::string_view text) {
  auto file = base::open_private_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto written = base::write_all(file->get(), text); !written) {
    return std::unexpected(base::path_error(path, written.error()));
  }
  return {};
}

// The readline start-up file the user has, as readline picks it.
std::optional<fs::path> user_inputrc(const base::Environment& environment) {
  if (auto named = environment.get_non_empty("INPUTRC")) return fs::path(*named);
  std::error_code error;
  if (auto home = environment.get_non_empty("HOME")) {
    if (fs::path own = fs::path(*home) / ".inputrc"; fs::exists(own, error)) return own;
  }
  if (fs::path system = "/etc/inputrc"; fs::exists(system, error)) return system;
  return std::nullopt;
}

// A mark as a readline string: the escape and the bell spelled out, and
// between \1 and \2, which tell the editor that it takes no room on the
// line.
std::string readline_mark(std::string_view nonce) {
  std::string text = "\\1";
  for (char c : prompt_mark_text(nonce, PromptMark::kReading)) {
    if (c == '\x1b') {
      text += "\\e";
    } else if (c == '\a') {
      text += "\\a";
    } else {
      text += c;
    }
  }
  return text + "\\2";
}

std::string bash_inputrc(const base::Environment& environment, std::string_view nonce) {
  std::string text;
  if (auto own = user_inputrc(environment); own && own->string().find('\n') == std::string::npos) {
    text += "$include " + own->string() + "\n";
    // A user who shows the editing mode keeps it as it is: the prompt then
    // goes without the editor's mark, and bash marks it from its prompt
    // command alone.
    base::ReadOptions options;
    options.max_bytes = kInputrcLimit;
    options.regular_only = true;
    const auto content = base::read_file(*own, options);
    if (content && (content->find("mode-string") != std::string::npos ||
                    content->find("show-mode-in-prompt") != std::string::npos)) {
      return text;
    }
  }
  const std::string string = readline_mark(nonce);
  text += "set show-mode-in-prompt on\n";
  for (std::string_view mode : {"emacs-mode-string", "vi-ins-mode-string", "vi-cmd-mode-string"}) {
    text += fmt::format("set {} \"{}\"\n", mode, string);
  }
  return text;
}

// The body of the function that bash runs as its prompt command: the mark,
// then, once, the variables taken out of what the shell's own programs
// inherit, and the exit status of the user's command for the rest of the
// prompt (`$?` in PS1, a prompt command of the user's).
std::string bash_hook(std::string_view nonce) {
  return fmt::format(
      "() {{ local status=$?; builtin printf %s {}; "
      "if [ -z \"${{__quillora_hooked-}}\" ]; then __quillora_hooked=1; "
      "builtin export -n PS0 PROMPT_COMMAND; builtin export -nf {}; fi; "
      "return $status; }}",
      mark(nonce, PromptMark::kPrompt), kBashHook);
}

std::string zshenv(const base::Environment& environment, std::string_view nonce) {
  return fmt::format(
      "# Read by the login zsh of one terminal session in place of the user's\n"
      "# .zshenv, which it reads in turn; it marks the shell's prompt.\n"
      "{}"
      "__quillora_prompt() {{\n"
      "  builtin print -rn -- {}\n"
      "  if (( ! ${{+__quillora_hooked}} )); then\n"
      "    typeset -g __quillora_hooked=1\n"
      "    preexec_functions=(__quillora_command $preexec_functions)\n"
      "    autoload -Uz add-zle-hook-widget && add-zle-hook-widget line-init __quillora_reading\n"
      "  fi\n"
      "}}\n"
      "__quillora_command() {{ builtin print -rn -- {} }}\n"
      "__quillora_reading() {{ builtin print -rn -- {} }}\n"
      "[[ -r ${{ZDOTDIR:-$HOME}}/.zshenv ]] && builtin source ${{ZDOTDIR:-$HOME}}/.zshenv\n"
      "precmd_functions=(__quillora_prompt $precmd_functions)\n",
      give_back(environment), mark(nonce, PromptMark::kPrompt), mark(nonce, PromptMark::kCommand),
      mark(nonce, PromptMark::kReading));
}

std::string sh_env(const base::Environment& environment, std::string_view nonce) {
  return fmt::format(
      "# Read by the interactive sh of one terminal session after its profile,\n"
      "# in place of the user's ENV file, which it reads in turn; it marks the\n"
      "# start and the end of the shell's prompt.\n"
      "{}"
      "if [ -n \"${{ENV-}}\" ] && [ -r \"$ENV\" ]; then . \"$ENV\"; fi\n"
      "PS1={}\"${{PS1-\\$ }}\"{}\n",
      give_back(environment), mark(nonce, PromptMark::kPrompt), mark(nonce, PromptMark::kReading));
}

std::optional<fs::path> temporary_parent(const base::Environment& environment) {
  auto named = environment.get_non_empty("TMPDIR");
  std::error_code error;
  if (!named || !fs::path(*named).is_absolute() || !fs::is_directory(*named, error)) return std::nullopt;
  return fs::path(*named);
}

}  // namespace

std::expected<PromptHooks, std::string> PromptHooks::create(const base::Environment& environment) {
  auto folder = base::TempDir::create("quillora-prompt-", temporary_parent(environment));
  if (!folder) return std::unexpected(std::move(folder.error()));
  PromptHooks hooks(std::move(*folder), new_nonce());
  const fs::path& where = hooks.folder_.path();
  const std::string& nonce = hooks.nonce_;
  for (auto [name, text] : {std::pair{".zshenv", zshenv(environment, nonce)},
                            std::pair{"inputrc", bash_inputrc(environment, nonce)},
                            std::pair{"env.sh", sh_env(environment, nonce)}}) {
    if (auto written = write_hook(where / name, text); !written) return std::unexpected(std::move(written.error()));
  }
  auto& variables = hooks.variables_;
  variables.emplace_back(fmt::format("BASH_FUNC_{}%%", kBashHook), bash_hook(nonce));
  const auto prompt_command = environment.get_non_empty("PROMPT_COMMAND");
  variables.emplace_back("PROMPT_COMMAND",
                         std::string(kBashHook) + (prompt_command ? "\n" + *prompt_command : std::string()));
  variables.emplace_back("PS0", prompt_mark_text(nonce, PromptMark::kCommand) +
                                    environment.get("PS0").value_or(std::string()));
  variables.emplace_back("INPUTRC", (where / "inputrc").string());
  variables.emplace_back("ZDOTDIR", where.string());
  variables.emplace_back("ENV", (where / "env.sh").string());
  return hooks;
}

}  // namespace quillora::terminal
