/*
 * Keeps one credential by running the `security` tool and turning its exit status and output into
 * a credential, none or kKeychain. A save is confirmed by reading the item back and a clear by a
 * final load, so success rests on what the keychain then holds. load falls back from the current
 * service to the legacy one and calls save on what it finds there.
 */
#include "git/github_account/keychain.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/hex.h"
#include "base/process.h"
#include "base/text.h"

namespace quillora::git::github_account::keychain {

namespace {

// A stored account is well under a kilobyte; these bound what a misbehaving
// tool can make us hold.
constexpr std::size_t kOutputCap = 64u << 10;

const auto kFailed = std::unexpected(AccountError::kKeychain);

// Standard input is empty unless the caller replaces it, as save does. LC_ALL=C keeps the messages
// in the wording that kNotFoundPhrase is searched for; in another language a missing item would
// count as a failure.
base::Command tool_command(const base::Context& context, std::vector<std::string> args) {
  base::Command command(context.tools.security, std::move(args));
  command.env_base(context.environment);
  command.env_set("LC_ALL", "C");
  command.in = base::Stdio::null();
  command.group = base::ProcessGroup::kNewGroup;
  return command;
}

std::vector<std::string> item_arguments(std::string_view verb, std::string_view service) {
  return {std::string(verb), "-s", std::string(service), "-a", std::string(kAccount)};
}

}  // namespace

Result<Credential> read_password(std::string_view printed) {
  if (!base::is_valid_utf8(printed)) return kFailed;
  const std::string_view text = base::trim(printed);
  std::string json_text;
  // A JSON object starts with "{", which is no hex digit, so the first character settles the form.
  // For example, 7b7d decodes to {} and is then refused for having no login.
  if (text.starts_with('{')) {
    json_text = text;
  } else {
    auto bytes = base::hex_decode(text);
    if (!bytes) return kFailed;
    json_text.assign(bytes->begin(), bytes->end());
  }
  auto credential = parse_credential_json(json_text);
  if (!credential || !credential->valid()) return kFailed;
  return std::move(*credential);
}

// Hex holds only digits and letters, so no byte of the credential can end the quotes or the line
// early. -U updates an item that already exists instead of failing on it.
std::string save_line(const Credential& credential) {
  return fmt::format("add-generic-password -U -s \"{}\" -a \"{}\" -X \"{}\"\n", kService, kAccount,
                     base::hex_encode(credential_json(credential)));
}

Keychain::Keychain(base::Context context, std::stop_token stop)
    : context_(std::move(context)), stop_(std::move(stop)) {}

namespace {

base::RunOptions run_options(const std::stop_token& stop) {
  base::RunOptions options;
  options.stdout_cap = kOutputCap;
  options.stderr_cap = kOutputCap;
  options.stop = stop;
  return options;
}

// A run the application's quit cut short says nothing about the keychain.
bool finished(const base::Output& output) { return !output.stopped && !output.timed_out; }

}  // namespace

Result<std::optional<Credential>> Keychain::load_from(std::string_view service) const {
  base::Command command = tool_command(context_, item_arguments("find-generic-password", service));
  command.args.emplace_back("-w");
  auto ran = base::run(command, run_options(stop_));
  if (!ran || !finished(*ran)) return kFailed;
  if (!ran->status.success()) {
    if (base::decode_lossy(ran->err).find(kNotFoundPhrase) != std::string::npos) return std::nullopt;
    return kFailed;
  }
  auto credential = read_password(ran->out);
  if (!credential) return std::unexpected(credential.error());
  return std::optional<Credential>(std::move(*credential));
}

Result<std::optional<Credential>> Keychain::load() const {
  auto current = load_from(kService);
  // Only a definite none moves on to the legacy item. An error returns at once, so an unreadable
  // current item is not overwritten here by an older one.
  if (!current || *current) return current;
  auto legacy = load_from(kLegacyService);
  if (!legacy || !*legacy) return legacy;
  // Carried forward so the next start reads the current item; a failed copy
  // only means the legacy item is read again next time.
  (void)save(**legacy);
  return legacy;
}

Result<void> Keychain::save(const Credential& credential) const {
  // In interactive mode the command comes from standard input, which keeps the token out of the
  // process arguments, where other processes could see it.
  base::Command command = tool_command(context_, {"-i"});
  command.in = base::Stdio::from_bytes(save_line(credential));
  command.out = base::Stdio::null();
  command.err = base::Stdio::null();
  auto ran = base::run(command, run_options(stop_));
  if (!ran || !finished(*ran) || ran->input_failure || !ran->status.success()) return kFailed;
  // load would not do here: with no current item it falls back to the legacy one and calls save
  // again.
  auto stored = load_from(kService);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored || **stored != credential) return kFailed;
  return {};
}

Result<void> Keychain::clear() const {
  for (std::string_view service : {kService, kLegacyService}) {
    base::Command command = tool_command(context_, item_arguments("delete-generic-password", service));
    command.out = base::Stdio::null();
    command.err = base::Stdio::null();
    // Deleting an item that is not there is no failure; the load below
    // tells whether anything survived.
    auto ran = base::run(command, run_options(stop_));
    if (!ran) return kFailed;
  }
  auto left = load();
  if (!left) return std::unexpected(left.error());
  if (*left) return kFailed;
  return {};
}

}  // namespace quillora::git::github_account::keychain
