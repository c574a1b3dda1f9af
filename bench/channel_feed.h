// The terminal flood's native feed for the bare window (bench_ipc_echo):
// terminal output handed to the page the way the application's channel
// hands it, so that the bare page can be fed by the same delivery as ours
// and the engine's cost of that delivery measured on its own.
//
// The page asks for it with a report "feed <json>", the JSON being
// {"form": "scripts", "bytes": [per second], "batches": [per second]}:
// each second's bytes of `yes` output ("y\r\n" continued from the last
// piece) are due evenly over the second and go out in that second's number
// of deliveries, spread evenly over it, one delivery in flight at a time as
// the channel has it: a delivery takes all that is due (up to 256 events),
// so a page that falls behind gets larger ones, as from the channel; each
// delivery carries "output" events of at most 1 KiB, in the channel's page
// form, to the page's `window.__desktopIpc.__deliver`. Form "call"
// delivers as the channel does: each delivery a call of one function whose
// source never changes, the batch its argument. Form "scripts" evaluates
// instead one script a delivery, the same function applied to the batch
// inside its source (a new script each time, as the channel once did). A
// report "feed-stop" ends the feed after the delivery in flight; at its end
// the feed calls `window.__floodFed()`.
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

class ChannelFeed {
 public:
  // A feed from the JSON text of the "feed" report, or null when the text
  // is not one.
  static std::unique_ptr<ChannelFeed> start(WebKitWebView* view, std::string_view request);
  ChannelFeed(const ChannelFeed&) = delete;
  ChannelFeed& operator=(const ChannelFeed&) = delete;
  ~ChannelFeed();

  void stop() { stopped_ = true; }

 private:
  enum class Form { kScripts, kCall };
  ChannelFeed(WebKitWebView* view, Form form, std::vector<std::size_t> bytes, std::vector<std::size_t> batches);
  // Sends the next delivery when output is due, or arms the timer for the
  // next slot.
  void next();
  // The bytes the page should have by `now`.
  [[nodiscard]] std::size_t due_bytes(std::int64_t now) const;
  // When the delivery of slot (second_, batch_) is due.
  [[nodiscard]] std::int64_t slot_time() const;
  void deliver();
  void delivered();
  std::string take_output(std::size_t size);

  WebKitWebView* view_;
  Form form_;
  std::vector<std::size_t> bytes_;
  std::vector<std::size_t> batches_;
  std::size_t second_ = 0;
  std::size_t batch_ = 0;
  std::size_t stream_offset_ = 0;
  std::size_t total_ = 0;
  std::size_t sent_ = 0;
  std::int64_t started_us_ = 0;
  guint timer_ = 0;
  bool stopped_ = false;
  // Set while this object lives; a delivery finishing after it ends looks.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace bench
