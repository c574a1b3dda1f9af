#include "git/runner.h"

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

RunResult run_in(const Git& git, const std::filesystem::path& cwd, std::vector<std::string> args) {
  return run(git, command(git, std::move(args), cwd));
}

std::string decode_output(std::string_view bytes) { return std::string(base::trim(base::decode_lossy(bytes))); }

std::string error_output(const base::Output& output) { return decode_output(output.err); }

std::string failure_text(const base::Output& output) {
  std::string text = error_output(output);
  return text.empty() ? decode_output(output.out) : text;
}

}  // namespace quillora::git
