#pragma once

#include <glib.h>

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "framework/core/backend.h"

namespace quillora::framework::gtk {

// A message's page form, made on the sending thread (the value itself is
// not kept): JSON text of [value] or [value, paths], where each non-empty
// array of integers from 0 to 255 (terminal output, file bytes) and each
// binary value is written as a string with one character per byte, about
// one byte of text per byte instead of four, and listed in `paths` (each a
// list of keys and indices from the value; an empty one is the value
// itself). The page turns those strings back into plain arrays of numbers.
ChannelMessage channel_page_form(nlohmann::ordered_json message);

// The body of the function that hands a batch, in order, to the page's
// channel: called with `id` (the channel's id) and `batch` (the text of
// channel_delivery_batch). It answers true when the page still had that
// channel after the last of them, else false (a page that removed the
// channel part-way takes none of the rest); a promise of the same when a
// listener answered a message with a promise, which settles once the page
// has taken the rest too (each waits for the promise before it). The body
// never changes, so the engine compiles it once however many deliveries
// there are; what changes travels as the arguments.
std::string_view channel_delivery_body();
// The `batch` argument: a JSON array of the messages' page forms.
std::string channel_delivery_batch(std::span<const ChannelMessage> messages);
// Both arguments as the a{sv} a call takes (floating), the batch's text
// handed over without a copy.
GVariant* channel_delivery_arguments(std::string_view channel_id, std::string batch);

// The same delivery as one script, the body applied to its arguments, for
// an evaluation.
std::string channel_delivery_script(std::string_view channel_id, std::span<const ChannelMessage> messages);
// The same from values.
std::string channel_delivery_script(std::string_view channel_id, std::span<const nlohmann::ordered_json> messages);

}  // namespace quillora::framework::gtk
