/*
 * Feeds a web page terminal output at a scheduled rate, given as bytes and deliveries for each
 * second, to measure how the page keeps up. next() is the hub: it tells the page that the feed has
 * ended, sends what is due, or arms a timer for the next slot. A delivery's completion callback
 * leads back to next(), so one delivery or one timer is pending at a time. How much is due comes
 * from the clock and the bytes already sent, so a slow page gets larger batches rather than a
 * longer queue.
 */
#include "channel_feed.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "framework/gtk/channel_script.h"
#include "framework/gtk/compat.h"

namespace bench {

namespace {

constexpr std::size_t kEventBytes = 1024;
// The most events the channel puts in one delivery.
constexpr std::size_t kBatchEvents = 256;
constexpr std::string_view kYes = "y\r\n";
constexpr const char* kChannelId = "ipc-channel:1";

// User data of the timer and of the page calls. Either can outlive the feed, so `alive` must be
// checked before `feed` is touched; `function_call` tells the completion callback which finish
// function matches the call.
struct Call {
  std::weak_ptr<bool> alive;
  ChannelFeed* feed;
  bool function_call = false;
};

// An entry that is not an unsigned number becomes 0 instead of being dropped, so that each later
// entry keeps its second: [5, -1, 7] gives 5, 0, 7.
std::vector<std::size_t> counts(const nlohmann::json& list) {
  std::vector<std::size_t> out;
  for (const auto& n : list) out.push_back(n.is_number_unsigned() ? n.get<std::size_t>() : 0);
  return out;
}

}  // namespace

std::unique_ptr<ChannelFeed> ChannelFeed::start(WebKitWebView* view, std::string_view request) {
  // Parsing without exceptions yields a discarded value for bad text, which fails the is_object()
  // test; a missing list reads as null and fails is_array().
  auto json = nlohmann::json::parse(request, nullptr, false);
  if (!json.is_object() || !json["bytes"].is_array() || !json["batches"].is_array()) return nullptr;
  const std::string form = json.value("form", "");
  if (form != "scripts" && form != "call") return nullptr;
  std::unique_ptr<ChannelFeed> feed(new ChannelFeed(view, form == "call" ? Form::kCall : Form::kScripts,
                                                    counts(json["bytes"]),
                                                    counts(json["batches"])));
  feed->next();
  return feed;
}

ChannelFeed::ChannelFeed(WebKitWebView* view, Form form, std::vector<std::size_t> bytes,
                         std::vector<std::size_t> batches)
    : view_(view), form_(form), bytes_(std::move(bytes)), batches_(std::move(batches)),
      started_us_(g_get_monotonic_time()) {
  // One batch count for each second of bytes, so second_ can index both lists. A padded 0 is later
  // treated as one slot.
  batches_.resize(bytes_.size(), 0);
  for (std::size_t bytes : bytes_) total_ += bytes;
}

ChannelFeed::~ChannelFeed() {
  // A page call still under way is not cancelled; its callback finds `alive` expired and leaves
  // the feed alone.
  if (timer_ != 0) g_source_remove(timer_);
}

std::string ChannelFeed::take_output(std::size_t size) {
  std::string out;
  out.reserve(size);
  while (out.size() < size) {
    // The offset carries over between calls, so a cut inside the pattern is continued: sizes 4 and
    // 2 give "y\r\ny" and then "\r\n".
    out += kYes[stream_offset_ % kYes.size()];
    ++stream_offset_;
  }
  return out;
}

// Whole seconds gone by count in full, the current one in proportion. With 3000 and 6000 bytes
// planned, 1.5 s after the start 3000 + 3000 = 6000 are due.
std::size_t ChannelFeed::due_bytes(std::int64_t now) const {
  const std::int64_t since = std::max<std::int64_t>(now - started_us_, 0);
  const auto second = static_cast<std::size_t>(since / 1000000);
  std::size_t due = 0;
  for (std::size_t s = 0; s < std::min(second, bytes_.size()); ++s) due += bytes_[s];
  if (second < bytes_.size()) due += static_cast<std::size_t>(bytes_[second] * (since % 1000000) / 1000000);
  return due;
}

// Needs second_ to be inside the schedule. Slots divide their second evenly: with four batches in
// second 2, batch 1 falls 2.25 s after the start.
std::int64_t ChannelFeed::slot_time() const {
  const std::size_t count = std::max<std::size_t>(batches_[second_], 1);
  return started_us_ + static_cast<std::int64_t>(second_) * 1000000 +
         static_cast<std::int64_t>(batch_ * 1000000 / count);
}

void ChannelFeed::next() {
  const std::int64_t now = g_get_monotonic_time();
  // Slots gone by while the page took the last delivery are taken by this
  // one, as the channel sends all that waited at once.
  while (second_ < bytes_.size() && slot_time() <= now) {
    if (++batch_ >= std::max<std::size_t>(batches_[second_], 1)) {
      ++second_;
      batch_ = 0;
    }
  }
  if (stopped_ || sent_ >= total_) {
    webkit_web_view_evaluate_javascript(view_, "window.__floodFed && window.__floodFed()", -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return;
  }
  if (due_bytes(now) > sent_) {
    deliver();
    return;
  }
  // Past the last slot some bytes of the final second may not be due yet, so look again after 1
  // ms.
  const std::int64_t due = second_ < bytes_.size() ? slot_time() : now + 1000;
  // Freed by the source's destroy callback, whether the timer fires or the destructor removes it.
  auto* call = new Call{alive_, this};
  timer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>((due - now + 999) / 1000),
      +[](gpointer data) -> gboolean {
        auto* call = static_cast<Call*>(data);
        if (!call->alive.expired()) {
          // Cleared before next(), which may arm a new timer; a stale id would make the destructor
          // remove a source that is already gone.
          call->feed->timer_ = 0;
          call->feed->next();
        }
        return G_SOURCE_REMOVE;
      },
      call, +[](gpointer data) { delete static_cast<Call*>(data); });
}

void ChannelFeed::deliver() {
  // At most 256 * 1024 = 262144 bytes go at once. With 300000 waiting, the other 37856 are left
  // for a later delivery.
  const std::size_t size = std::min(due_bytes(g_get_monotonic_time()) - sent_, kBatchEvents * kEventBytes);
  sent_ += size;
  const std::string output = take_output(size);
  std::vector<std::string_view> pieces;
  // The pieces are views into `output`, the last one possibly shorter: 2500 bytes give 1024, 1024
  // and 452.
  for (std::size_t at = 0; at < output.size(); at += kEventBytes) {
    pieces.push_back(std::string_view(output).substr(at, kEventBytes));
  }
  if (pieces.empty()) {
    next();
    return;
  }
  auto finish = +[](GObject* source, GAsyncResult* result, gpointer data) {
    // Takes ownership of the Call and releases the result even when the feed is gone. A failed
    // call is not repeated: its bytes stay counted as sent and the feed moves on.
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* error = nullptr;
    JSCValue* value = call->function_call
                          ? webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error)
                          : webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value != nullptr) g_object_unref(value);
    if (error != nullptr) g_error_free(error);
    if (!call->alive.expired()) call->feed->delivered();
  };
  // Each event in the channel's page form.
  std::vector<quillora::framework::ChannelMessage> messages;
  for (const auto piece : pieces) {
    nlohmann::ordered_json event;
    event["kind"] = "output";
    event["bytes"] = nlohmann::ordered_json::binary(std::vector<std::uint8_t>(piece.begin(), piece.end()));
    messages.push_back(quillora::framework::gtk::channel_page_form(std::move(event)));
  }
  switch (form_) {
    case Form::kScripts: {
      // One script a delivery, the batch inside its source.
      const std::string script = quillora::framework::gtk::channel_delivery_script(kChannelId, messages);
      webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, finish, new Call{alive_, this});
      break;
    }
    case Form::kCall:
      // As the channel delivers.
      quillora::framework::gtk::compat::call(
          view_, quillora::framework::gtk::channel_delivery_body(),
          quillora::framework::gtk::channel_delivery_arguments(
              kChannelId, quillora::framework::gtk::channel_delivery_batch(messages)),
          finish, new Call{alive_, this, true});
      break;
  }
}

void ChannelFeed::delivered() {
  next();
}

}  // namespace bench
