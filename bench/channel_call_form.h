// A delivery form the channel does not use, kept to measure it beside the
// one it does (bench/channel_feed.h): the page calls one function whose
// source never changes, with the channel's id as `id` and the batch as a
// text argument `batch` (webkit_web_view_call_async_javascript_function),
// instead of evaluating a new script with the batch inside its source.
// The function hands the messages to the bridge's `__deliver` as the
// channel's delivery script does and answers the same.
#pragma once

#include <webkit2/webkit2.h>

#include <span>
#include <string>
#include <string_view>

namespace bench {

// The batch's text for terminal "output" events with these bytes: a JSON
// array of [value, paths] per message, the bytes written as a string of one
// character per byte, their path listed for the bridge's byte reader
// (which makes them the plain array of numbers the page gets today).
std::string channel_call_batch(std::span<const std::string_view> outputs);

// Calls the delivery function with `batch` in the page of `view`; `done`
// reads its value with webkit_web_view_call_async_javascript_function_finish.
void call_channel_delivery(WebKitWebView* view, std::string_view channel_id, std::string batch,
                           GAsyncReadyCallback done, gpointer data);

}  // namespace bench
