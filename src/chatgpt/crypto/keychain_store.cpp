/*
 * Keeps the account record in the macOS Keychain by running a command-line tool once for each
 * load, save or clear. Saving turns the record into JSON, then hex, inside one command line fed to
 * the tool's standard input; loading takes the printed password and accepts either form. The store
 * holds only the context and the stop token, and each run shares the same output caps and stop
 * token.
 */
#include "chatgpt/crypto/keychain_store.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/hex.h"
#include "base/process.h"
#include "base/text.h"

namespace quillora::chatgpt::crypto {

namespace {

// A record is a few kilobytes; these bound what a misbehaving tool can make
// us hold.
constexpr std::size_t kPasswordCap = 4u << 20;
constexpr std::size_t kErrorCap = 64u << 10;

// Service and account together select the item, so load and clear must both build their arguments
// here, with the same two constants that save writes. "-w" makes the tool print the password
// alone, which is the form read_keychain_payload expects.
std::vector<std::string> item_arguments(std::string_view verb, bool password_only) {
  std::vector<std::string> args{std::string(verb), "-s", std::string(kKeychainService), "-a",
                                std::string(kKeychainAccount)};
  if (password_only) args.emplace_back("-w");
  return args;
}

base::Command tool_command(const base::Context& context, std::vector<std::string> args) {
  base::Command command(context.tools.security_on_path, std::move(args));
  command.env_base(context.environment);
  command.group = base::ProcessGroup::kNewGroup;
  return command;
}

// An empty text would pass, but the caller has already returned for it.
bool is_hex_text(std::string_view text) {
  return text.size() % 2 == 0 && std::ranges::all_of(text, [](char c) { return base::hex_digit_value(c) >= 0; });
}

}  // namespace

std::expected<std::optional<StoredTokens>, std::string> read_keychain_payload(std::string_view printed) {
  const std::string decoded = base::decode_lossy(printed);
  const std::string_view text = base::trim(decoded);
  if (text.empty()) return std::nullopt;

  std::string json_text;
  // "{" is no hex digit, so the two forms cannot be confused. The hex "7b7d", for example, decodes
  // to "{}" and then goes through the same parser as plain JSON.
  if (text.starts_with('{')) {
    json_text = text;
  } else if (is_hex_text(text)) {
    auto bytes = base::hex_decode(text);
    if (!bytes) return std::unexpected("Invalid Keychain payload");
    json_text.assign(bytes->begin(), bytes->end());
    // This check is needed only for hex: the plain form has already been through decode_lossy,
    // while these bytes are raw.
    if (!base::is_valid_utf8(json_text)) {
      return std::unexpected(fmt::format("Invalid UTF-8 Keychain payload: {}", base::describe_utf8_error(json_text)));
    }
  } else {
    return std::unexpected("Invalid Keychain payload");
  }

  auto tokens = parse_stored_tokens(json_text);
  if (!tokens) return std::unexpected(fmt::format("Invalid Keychain payload: {}", tokens.error()));
  return std::optional<StoredTokens>(std::move(*tokens));
}

// Hex holds no quote, space or line feed, so whatever the record contains, it cannot end the
// quoted argument or start a second command. "-X" tells the tool that the password is hex, and
// "-U" updates an existing item instead of failing on it.
std::string keychain_save_line(const StoredTokens& tokens) {
  return fmt::format("add-generic-password -U -s \"{}\" -a \"{}\" -X \"{}\"\n", kKeychainService, kKeychainAccount,
                     base::hex_encode(to_json(tokens)));
}

KeychainStore::KeychainStore(base::Context context, std::stop_token stop)
    : context_(std::move(context)), stop_(std::move(stop)) {}

base::RunOptions KeychainStore::run_options() const {
  base::RunOptions options;
  options.stdout_cap = kPasswordCap;
  options.stderr_cap = kErrorCap;
  options.stop = stop_;
  return options;
}

std::expected<std::optional<StoredTokens>, std::string> KeychainStore::load() {
  auto command = tool_command(context_, item_arguments("find-generic-password", true));
  auto output = base::run(command, run_options());
  if (!output) return std::unexpected(fmt::format("Failed to read macOS Keychain: {}", output.error().text));
  // No item, a locked keychain and a refused prompt all mean signed out.
  if (!output->status.success()) return std::nullopt;
  return read_keychain_payload(output->out);
}

std::expected<void, std::string> KeychainStore::save(const StoredTokens& tokens) {
  // "-i" makes the tool read its commands from standard input, which keeps the tokens out of the
  // argument list that other processes can see.
  auto command = tool_command(context_, {"-i"});
  command.in = base::Stdio::from_bytes(keychain_save_line(tokens));
  command.out = base::Stdio::null();
  auto output = base::run(command, run_options());
  if (!output) return std::unexpected(fmt::format("Failed to invoke macOS Keychain: {}", output.error().text));
  // The tool's own message says more than the broken pipe its exit left us.
  if (!output->status.success()) {
    return std::unexpected(fmt::format("Failed to save credentials to macOS Keychain: {}",
                                       base::trim(base::decode_lossy(output->err))));
  }
  // Checked after the exit status: even when the tool reports success, a line that was not fully
  // delivered counts as a failed save.
  if (output->input_failure) return std::unexpected(base::error_text(output->input_failure->error));
  return {};
}

std::expected<void, std::string> KeychainStore::clear() {
  // No "-w" here, as the password is not wanted.
  auto command = tool_command(context_, item_arguments("delete-generic-password", false));
  // Deleting nothing, or finding no tool, leaves the user signed out all the
  // same.
  (void)base::run(command, run_options());
  return {};
}

}  // namespace quillora::chatgpt::crypto
