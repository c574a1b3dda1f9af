#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "framework/core/backend.h"

namespace quillora::framework::gtk {

// The script that hands `messages`, in order, to the page's channel
// `channel_id` in one evaluation. It evaluates to true when the page still
// had that channel after the last of them, else false (a page that removed
// the channel part-way takes none of the rest); to a promise of the same
// when a listener answered a message with a promise, which settles once
// the page has taken the rest too (each waits for the promise before it).
std::string channel_delivery_script(std::string_view channel_id, std::span<const ChannelMessage> messages);
// The same from values.
std::string channel_delivery_script(std::string_view channel_id, std::span<const nlohmann::ordered_json> messages);
// The same script as the body of a function that returns its value, for a
// call that waits for the promise.
std::string channel_delivery_body(std::string_view channel_id, std::span<const ChannelMessage> messages);

// A message's page form (the expression that builds its value in the page),
// made on the sending thread; the value itself is not kept.
ChannelMessage channel_page_form(nlohmann::ordered_json message);

// Appends `value` as a JavaScript expression that builds the same value as
// JSON.parse of its JSON text would. A non-empty array of integers from 0 to
// 255 (terminal output, file bytes) becomes a call of the bridge's byte
// reader `reader` on a string with one character per byte: about one byte
// of script per byte instead of four. A binary value becomes the same (the
// page sees a plain array of byte numbers).
void append_page_value(std::string& out, const nlohmann::ordered_json& value, std::string_view reader);

}  // namespace quillora::framework::gtk
