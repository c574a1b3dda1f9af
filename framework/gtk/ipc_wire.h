#pragma once

#include "framework/core/embedded.h"

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "framework/core/backend.h"
#include "framework/core/ipc.h"

// What travels between the page bridge and the backend, as plain text: the
// message a page posts for a JSON call, the envelope that settles it, the
// script that hands a channel message to the page, and the address of a
// raw-body call. Kept free of GTK so it can be checked on its own.
namespace quillora::framework::gtk {

// The script message handler the bridge posts JSON calls to.
inline constexpr std::string_view kMessageHandlerName = "desktopIpc";
// The private scheme a raw-body call is POSTed to: "ipc://localhost/<command>".
using framework::kIpcOrigin;
using framework::kIpcScheme;

// An answer that settles a posted call long after the page's last call
// comes to the page as the text of an error: this mark, then the envelope.
inline constexpr std::string_view kLateAnswerMark = "ipc-late-answer\n";

// One JSON call as the page posted it.
struct PostedCall {
  std::string command;
  nlohmann::json payload;
  Headers headers;
};

// The page removed one of its channels.
struct ChannelRemoved {
  std::string id;
};

using PostedMessage = std::variant<PostedCall, ChannelRemoved>;

// The largest JSON message or raw body a page may send; a larger one is
// refused before it is read as anything.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024 * 1024;

// Refuses `bytes` past kMaxMessageBytes, naming both sizes.
std::expected<void, std::string> check_message_size(std::size_t bytes);

// Every web view gets a secret of its own, made natively and written only
// into the bridge of its top frame. Frames of other origins in the page
// reach the message handler and the ipc scheme too, but not the secret, so
// a call without it is refused before anything else is done with it.
//   posted message: "<secret>\n<message>"
//   raw call: the header kSecretHeader, and an Origin equal to the top page's
inline constexpr std::string_view kSecretHeader = "x-ipc-secret";
inline constexpr std::string_view kNotTheTopFrame = "IPC call refused: it does not come from the window's own page";

// A new secret: 32 random bytes as lower-case hex.
std::expected<std::string, std::string> new_frame_secret();

// The message of a posted text that starts with `secret` and a line feed.
std::expected<std::string_view, std::string> unseal_posted(std::string_view posted, std::string_view secret);

// The origin of the page at `url` as a browser writes it in an Origin
// header ("quillora://localhost", "http://127.0.0.1:8080"), or "null".
std::string origin_of_page(std::string_view url);

// A raw call's headers carry the secret and the Origin of the page at
// `page_url`; the secret header is removed so no command ever sees it.
std::expected<void, std::string> admit_raw_call(Headers& headers, std::string_view page_url,
                                                std::string_view secret);

// Reads `{"command": "...", "payload": <any>, "headers": {name: value}}` or
// `{"unchannel": "<id>"}`. The error text rejects the call (the page sent
// something the bridge never writes, so no command is looked up). A text
// past kMaxMessageBytes is refused unread; a lone UTF-16 surrogate in a
// string reads as U+FFFD.
std::expected<PostedMessage, std::string> parse_posted_message(std::string_view text);

// The text the page's pending call is settled with; the bridge resolves with
// `value` when `ok`, else rejects with `value` itself (a string stays a
// string, an object stays an object). Invalid UTF-8 is replaced, never thrown.
std::string answer_envelope(const IpcAnswer& answer);

// The envelope made on the thread that settled the call; the value itself
// is not kept.
PreparedAnswer answer_page_form(IpcAnswer answer);

// The envelope of an answer: the one prepared, else made now.
std::string answer_text(const PreparedAnswer& answer);

// The command a raw-body call names: the percent-decoded path of
// "ipc://localhost/<command>" (query and fragment ignored); none for any
// other address or an empty command.
std::optional<std::string> ipc_command_from_url(std::string_view url);

// The origin of a call, decided from the address the web view shows: the
// embedded interface is Local, anything else Remote with that address.
Origin origin_for_url(std::string_view url);

}  // namespace quillora::framework::gtk
