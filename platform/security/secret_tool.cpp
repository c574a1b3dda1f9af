/*
 * Each SecretTool operation builds an argument list and hands it to run_secret_tool, which runs
 * the program and gathers its output. The program is located once, in the constructor, and the
 * same environment serves every run. A program that cannot be run gives SecretToolMissing, while
 * one that ran and failed gives a result with ok false and a reason in err. A secret to be stored
 * travels on standard input, not among the arguments, where other processes could read it.
 */
#include "platform/security/secret_tool.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/process.h"
#include "base/text.h"
#include "base/tools.h"

namespace quillora::security_adapter {

namespace {

constexpr std::size_t kSecretCap = 16u << 20;
constexpr std::size_t kErrorCap = 64u << 10;
// A search prints each item's secret when the keyring is unlocked: only
// whether anything was printed matters, so only a few bytes are kept.
constexpr std::size_t kListingCap = 16;

std::vector<std::string> with_attributes(std::vector<std::string> args, std::string_view service,
                                         std::string_view account) {
  // All operations name an item by this same pair of attributes, so what store writes is what
  // lookup, clear and search match. {"lookup"} becomes lookup service SERVICE account ACCOUNT.
  args.insert(args.end(), {"service", std::string(service), "account", std::string(account)});
  return args;
}

constexpr std::string_view kProgram = "secret-tool";

// Absolute, so that a relative PATH entry means the folder it meant here.
std::string locate(const base::Environment& environment) {
  auto found = base::find_program(kProgram, environment);
  // The bare name is kept so that a missing program shows up when it is run, as SecretToolMissing,
  // and not in the constructor.
  if (!found) return std::string(kProgram);
  std::error_code ignored;
  // The error_code overload reports failure without throwing and gives an empty path, in which
  // case the path as found is used.
  auto absolute = std::filesystem::absolute(*found, ignored);
  return (absolute.empty() ? *found : absolute).string();
}

std::expected<SecretToolResult, SecretToolMissing> run_secret_tool(const base::Environment& environment,
                                                                  const std::string& program,
                                                                  std::vector<std::string> args,
                                                                  std::optional<std::string> input,
                                                                  std::size_t keep_output) {
  base::Command command(program, std::move(args));
  command.env_base(environment);
  if (input) command.in = base::Stdio::from_bytes(std::move(*input));
  base::RunOptions options;
  // store and clear pass 0 here, since their output is not needed.
  options.stdout_cap = keep_output;
  options.stderr_cap = kErrorCap;
  auto output = base::run(command, options);
  if (!output) {
    return std::unexpected(SecretToolMissing{fmt::format(
        "cannot run secret-tool ({}); install libsecret-tools and run a Secret Service such as gnome-keyring",
        output.error().text)});
  }
  SecretToolResult result;
  result.ok = output->status.success();
  result.out = std::move(output->out);
  // Only the error text is decoded and trimmed, because it goes into one-line messages; out keeps
  // the raw bytes, which may be a secret.
  result.err = std::string(base::trim(base::decode_lossy(output->err)));
  // Gives a failure without any error text a reason, so callers have something to print.
  if (result.err.empty() && !result.ok) result.err = fmt::format("secret-tool ended with {}", output->status.to_string());
  return result;
}

}  // namespace

SecretTool::SecretTool(base::Environment environment)
    : environment_(std::move(environment)), program_(locate(environment_)) {}

std::expected<SecretToolResult, SecretToolMissing> SecretTool::lookup(std::string_view service,
                                                                     std::string_view account) const {
  return run_secret_tool(environment_, program_, with_attributes({"lookup"}, service, account), std::nullopt, kSecretCap);
}

std::expected<SecretToolResult, SecretToolMissing> SecretTool::store(std::string_view service,
                                                                    std::string_view account,
                                                                    std::string secret) const {
  // The label is for display; items are found by their attributes. It is passed as a single
  // argument, so blanks in the service need no quoting.
  auto label = fmt::format("--label=Quillora: {}", service);
  return run_secret_tool(environment_, program_, with_attributes({"store", std::move(label)}, service, account),
                         std::move(secret), 0);
}

std::expected<SecretToolResult, SecretToolMissing> SecretTool::clear(std::string_view service,
                                                                    std::string_view account) const {
  return run_secret_tool(environment_, program_, with_attributes({"clear"}, service, account), std::nullopt, 0);
}

std::expected<SecretToolResult, SecretToolMissing> SecretTool::any_listed(std::string_view service,
                                                                         std::string_view account) const {
  auto searched = run_secret_tool(environment_, program_, with_attributes({"search", "--all"}, service, account),
                                  std::nullopt, kListingCap);
  if (!searched) return searched;
  // Output of nothing but blanks counts as no item found.
  const bool listed = !base::is_blank(searched->out);
  // The few bytes kept could be part of an item, so a fixed word replaces them; explain_failure
  // only tests whether out is empty.
  searched->out = listed ? "listed" : "";
  return searched;
}

}  // namespace quillora::security_adapter
