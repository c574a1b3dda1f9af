/*
 * Carries out find, delete and add requests for passwords through secret-tool. run_security parses
 * the arguments and picks find, remove or the interactive loop, which is the way to add. Each
 * SecretTool call can fail in two ways: an error means the tool could not be run, and ok being
 * false means it ran and failed. The commands turn both into a message on errors and an exit
 * status, and only find writes to output.
 */
#include "platform/security/adapter.h"

#include <iterator>
#include <optional>

#include "base/hex.h"
#include "platform/security/request.h"
#include "platform/security/secret_tool.h"

namespace quillora::security_adapter {

namespace {

constexpr std::string_view kUsage =
    "usage: quillora-security find-generic-password -s SERVICE -a ACCOUNT -w\n"
    "       quillora-security delete-generic-password -s SERVICE -a ACCOUNT\n"
    "       quillora-security -i    (reads lines: add-generic-password -U -s \"SERVICE\" -a \"ACCOUNT\" -X \"HEX\")\n";

int usage(std::ostream& errors, std::string_view reason) {
  errors << "quillora-security: " << reason << '\n' << kUsage;
  return kExitUsage;
}

int missing_tool(std::ostream& errors, const SecretToolMissing& missing) {
  errors << "quillora-security: " << missing.text << '\n';
  return kExitFailure;
}

// After a lookup or clear failed: "not found" only when a search works and
// lists nothing; a locked item, or no Secret Service at all, is a failure.
int explain_failure(const SecretTool& tool, const ItemRequest& item, const SecretToolResult& failed,
                    std::ostream& errors) {
  // The search decides the status: a working one with an empty listing gives 44, while a listed
  // item or a failed search gives 1.
  auto listed = tool.any_listed(item.service, item.account);
  if (!listed) return missing_tool(errors, listed.error());
  if (listed->ok && listed->out.empty()) {
    errors << kNotFoundMessage << '\n';
    return kExitNotFound;
  }
  // If the search worked, the first failure holds the reason; otherwise the search's own error
  // does.
  const std::string& reason = listed->ok ? failed.err : listed->err;
  errors << "quillora-security: the keyring item cannot be reached (is the keyring locked?)";
  if (!reason.empty()) errors << ": " << reason;
  errors << '\n';
  return kExitFailure;
}

int find(const SecretTool& tool, const ItemRequest& item, std::ostream& output, std::ostream& errors) {
  auto found = tool.lookup(item.service, item.account);
  if (!found) return missing_tool(errors, found.error());
  if (!found->ok) return explain_failure(tool, item, *found, errors);
  // The secret goes out as it was read, with one line feed added, which a reader has to take off
  // again.
  output << found->out << '\n';
  return kExitOk;
}

int remove(const SecretTool& tool, const ItemRequest& item, std::ostream& errors) {
  auto cleared = tool.clear(item.service, item.account);
  if (!cleared) return missing_tool(errors, cleared.error());
  // A failed clear is explained by the same search, so callers can tell 44 from 1 here too.
  if (!cleared->ok) return explain_failure(tool, item, *cleared, errors);
  return kExitOk;
}

int add(const SecretTool& tool, const ItemRequest& item, std::ostream& errors) {
  auto secret = base::hex_decode(item.hex_password);
  if (!secret) {
    errors << "quillora-security: the password (-X) is not hex\n";
    return kExitFailure;
  }
  // The limit counts decoded bytes: 16384 hex digits make 8192 bytes and pass, while two digits
  // more are refused. The message gives the size, not the content.
  if (secret->size() > kMaxSecretBytes) {
    errors << "quillora-security: the password is " << secret->size() << " bytes; secret-tool stores at most "
           << kMaxSecretBytes << '\n';
    return kExitFailure;
  }
  auto stored = tool.store(item.service, item.account, std::string(secret->begin(), secret->end()));
  if (!stored) return missing_tool(errors, stored.error());
  if (!stored->ok) {
    errors << "quillora-security: saving to the keyring failed: " << stored->err << '\n';
    return kExitFailure;
  }
  return kExitOk;
}

// The next line without its line feed; nothing at the end of input. A line
// past the limit is read to its end and reported through `too_long`.
std::optional<std::string> next_line(std::istream& input, bool& too_long) {
  std::string line;
  too_long = false;
  std::istreambuf_iterator<char> it(input), end;
  // Tested before reading, so an empty line comes back as an empty string and only the end of
  // input ends the loop. A last line without a line feed is still returned.
  if (it == end) return std::nullopt;
  for (; it != end; ++it) {
    const char c = *it;
    if (c == '\n') {
      // Steps over the line feed in the shared stream buffer, so the next call starts on the
      // following line.
      ++it;
      break;
    }
    // A line of exactly 1048576 characters passes; one more sets too_long. The rest is read but
    // not stored, which bounds the memory used.
    if (line.size() < kMaxInteractiveLine) {
      line += c;
    } else {
      too_long = true;
    }
  }
  return line;
}

int interactive(const SecretTool& tool, std::istream& input, std::ostream& errors) {
  bool too_long = false;
  while (auto line = next_line(input, too_long)) {
    // Checked before parsing, because the line is cut off and could parse as a different request.
    if (too_long) {
      errors << "quillora-security: an input line is longer than 1 MiB\n";
      return kExitFailure;
    }
    if (line->find_first_not_of(" \t\r") == std::string::npos) continue;
    auto item = parse_interactive_line(*line);
    if (!item) return usage(errors, item.error());
    // The first failure ends the run, and items stored by earlier lines stay stored.
    if (int status = add(tool, *item, errors); status != kExitOk) return status;
  }
  return kExitOk;
}

}  // namespace

int run_security(std::span<const std::string> args, const base::Environment& environment, std::istream& input,
                 std::ostream& output, std::ostream& errors) {
  auto invocation = parse_arguments(args);
  if (!invocation) return usage(errors, invocation.error());
  const SecretTool tool(environment);
  if (invocation->mode == Invocation::Mode::kInteractive) return interactive(tool, input, errors);
  const ItemRequest& item = invocation->item;
  // parse_arguments refuses add, so a verb other than find is a delete here.
  return item.verb == Verb::kFind ? find(tool, item, output, errors) : remove(tool, item, errors);
}

}  // namespace quillora::security_adapter
