/*
 * Checks, reads and answers the calls a page makes, working on plain text and headers and keeping
 * no state between calls. A posted call goes through unseal_posted, which strips the secret, and
 * then parse_posted_message, which expects the bare JSON. A raw call takes its command from the
 * address and is admitted by its headers. Both ways in share one secret comparison and one refusal
 * text.
 */
#include "framework/gtk/ipc_wire.h"

#include <fmt/format.h>

#include "base/hex.h"
#include "base/json.h"
#include "base/percent_encoding.h"
#include "base/random.h"
#include "base/url.h"
#include "framework/core/embedded.h"

namespace quillora::framework::gtk {
std::expected<void, std::string> check_message_size(std::size_t bytes) {
  if (bytes <= kMaxMessageBytes) return {};
  return std::unexpected(fmt::format("IPC message of {} bytes is larger than the limit of {} bytes", bytes,
                                     kMaxMessageBytes));
}

std::expected<std::string, std::string> new_frame_secret() {
  auto bytes = base::random_bytes(32);
  if (!bytes) return std::unexpected(bytes.error());
  return base::hex_encode(*bytes);
}

namespace {

// Compares without stopping at the first difference, so the time taken
// tells a guessing frame nothing.
bool same_secret(std::string_view given, std::string_view secret) {
  // An empty secret would equal an empty guess, so it matches nothing. Equal lengths also keep
  // given[i] in range below.
  if (secret.empty() || given.size() != secret.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < secret.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ secret[i]);
  return difference == 0;
}

}  // namespace

std::expected<std::string_view, std::string> unseal_posted(std::string_view posted, std::string_view secret) {
  // The size test comes first because it makes the index after it valid: a 64-character secret
  // needs at least 65 characters, with the line feed at index 64.
  if (posted.size() <= secret.size() || posted[secret.size()] != '\n' ||
      !same_secret(posted.substr(0, secret.size()), secret)) {
    return std::unexpected(std::string(kNotTheTopFrame));
  }
  // The result points into the text behind `posted`, which must outlive it.
  return posted.substr(secret.size() + 1);
}

std::string origin_of_page(std::string_view url) {
  if (is_embedded_url(url)) return std::string(kEmbeddedOrigin);
  // An address that does not parse becomes "null", which admit_raw_call refuses.
  const auto parsed = base::parse_url(url);
  return parsed ? parsed->origin() : std::string("null");
}

std::expected<void, std::string> admit_raw_call(Headers& headers, std::string_view page_url,
                                                std::string_view secret) {
  // Copied before the header is removed, since the comparison comes later. A refused call loses
  // the header too.
  const std::string given = std::string(headers.get(kSecretHeader).value_or(""));
  headers.remove(kSecretHeader);
  const std::string page_origin = origin_of_page(page_url);
  const auto origin = headers.get("origin");
  // A "null" page origin is refused outright, or a request sending "Origin: null" would match it.
  if (!same_secret(given, secret) || page_origin == "null" || !origin || *origin != page_origin) {
    return std::unexpected(std::string(kNotTheTopFrame));
  }
  return {};
}

std::expected<PostedMessage, std::string> parse_posted_message(std::string_view text) {
  if (auto fits = check_message_size(text.size()); !fits) return std::unexpected(fits.error());
  auto parsed = base::parse_strict(text, {.replace_lone_surrogates = true});
  if (!parsed) return std::unexpected("malformed IPC message: " + parsed.error());
  auto& message = *parsed;
  if (!message.is_object()) return std::unexpected(std::string("malformed IPC message: not an object"));
  // Looked for first, so a message with both "unchannel" and "command" counts as a removal.
  if (const auto removed = message.find("unchannel"); removed != message.end()) {
    if (!removed->is_string()) return std::unexpected(std::string("malformed IPC message: channel id"));
    return ChannelRemoved{removed->get<std::string>()};
  }
  const auto command = message.find("command");
  if (command == message.end() || !command->is_string()) {
    return std::unexpected(std::string("malformed IPC message: no command name"));
  }
  PostedCall call;
  call.command = command->get<std::string>();
  const auto payload = message.find("payload");
  // A missing payload becomes an empty object, while an explicit null stays null.
  call.payload = payload == message.end() ? nlohmann::json::object() : std::move(*payload);
  if (const auto headers = message.find("headers"); headers != message.end() && !headers->is_null()) {
    if (!headers->is_object()) return std::unexpected(std::string("malformed IPC message: headers"));
    for (const auto& [name, value] : headers->items()) {
      if (!value.is_string()) return std::unexpected(std::string("malformed IPC message: headers"));
      call.headers.set(name, value.get<std::string>());
    }
  }
  return call;
}

std::string answer_envelope(const IpcAnswer& answer) {
  nlohmann::ordered_json envelope = nlohmann::ordered_json::object();
  envelope["ok"] = answer.ok;
  envelope["value"] = answer.value;
  return base::dump_lossy(envelope);
}

PreparedAnswer answer_page_form(IpcAnswer answer) {
  // The null stands in for the value, so only page_form still carries it.
  PreparedAnswer prepared{.answer = IpcAnswer{answer.ok, nullptr}, .page_form = answer_envelope(answer)};
  return prepared;
}

std::string answer_text(const PreparedAnswer& answer) {
  // An envelope is never empty: an empty form means none was prepared.
  if (!answer.page_form.empty()) return answer.page_form;
  return answer_envelope(answer.answer);
}

std::optional<std::string> ipc_command_from_url(std::string_view url) {
  const std::string prefix = std::string(kIpcOrigin) + "/";
  if (!url.starts_with(prefix)) return std::nullopt;
  std::string_view rest = url.substr(prefix.size());
  // Cut before decoding, so an escaped mark stays in the name: "a%3Fb?x=1" gives "a?b".
  if (const auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
  std::string command = base::percent_decode(rest);
  if (command.empty()) return std::nullopt;
  return command;
}

Origin origin_for_url(std::string_view url) {
  if (is_embedded_url(url)) return Origin::local();
  return Origin::remote(std::string(url));
}

}  // namespace quillora::framework::gtk
