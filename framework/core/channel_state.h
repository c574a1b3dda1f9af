#pragma once

// The native end of one page channel as the core keeps it: the messages that
// wait for the page, the one delivery queued for them on the main thread,
// and the bound on what a channel may hold. Internal to the framework.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/wake_fd.h"
#include "framework/core/backend.h"
#include "framework/core/ipc.h"

namespace quillora::framework::detail {

class AppCore;
struct WindowRecord;

class ChannelState final : public ChannelLink, public std::enable_shared_from_this<ChannelState> {
 public:
  ChannelState(std::weak_ptr<AppCore> core, std::shared_ptr<WindowRecord> window, std::uint64_t generation,
               std::string id, ChannelMessageForm form, std::size_t byte_bound);

  // Off the main thread, waits while the channel holds `byte_bound` bytes or
  // more, until the page has taken enough, the channel closes or the
  // application quits; on the main thread, which is the one that delivers,
  // queues at once.
  bool post(nlohmann::ordered_json message) override;
  [[nodiscard]] bool open() const override;
  [[nodiscard]] std::size_t undelivered() const override { return undelivered_.load(std::memory_order_acquire); }
  [[nodiscard]] std::size_t queued_bytes() const override { return queued_bytes_.load(std::memory_order_acquire); }
  int watch_progress() override;
  // The page removed the channel, or the page or its window went away.
  void drop();
  // Senders waiting for room look again whether they may go on.
  void wake();

  struct Batch {
    std::vector<ChannelMessage> messages;
    // What the messages count against the channel's bound.
    std::size_t bytes = 0;
    // More messages wait and another evaluation may start: the caller must
    // queue the next delivery.
    bool deliver_again = false;
  };
  // The next messages for one evaluation, oldest first (at most `limit`
  // messages and, past the first, `byte_limit` bytes of page form), taken by
  // the queued delivery; the caller owns them until it reports them settled
  // through batch_done.
  Batch take_batch(std::size_t limit, std::size_t byte_limit);
  // Settles an evaluated batch; true when more messages wait and the caller
  // must queue the next delivery.
  bool batch_done(std::size_t count, std::size_t bytes);
  // Settles every waiting message as lost; evaluations in flight settle
  // their own.
  void discard_waiting();
  [[nodiscard]] const std::string& id() const { return id_; }
  [[nodiscard]] const std::shared_ptr<WindowRecord>& window() const { return window_; }

 private:
  struct Waiting {
    ChannelMessage message;
    std::size_t bytes = 0;
  };
  // Claims the one queued delivery when messages wait, none is queued and
  // an evaluation may start; waiting_mutex_ held.
  bool claim_delivery();
  // Messages posted that the page has taken, or that were lost;
  // waiting_mutex_ held. Wakes the senders waiting for room, in send() or
  // on the progress descriptor.
  void settle(std::size_t count, std::size_t bytes);
  // Makes the progress descriptor readable if one is made; waiting_mutex_
  // held.
  void signal_progress();
  // Whether a sender waiting for room must stop waiting: the channel has
  // room, or nothing will ever make room.
  [[nodiscard]] bool may_go_on(const AppCore& core) const;

  std::weak_ptr<AppCore> core_{};
  std::shared_ptr<WindowRecord> window_{};
  std::uint64_t generation_{};
  std::string id_{};
  ChannelMessageForm form_ = nullptr;
  std::size_t byte_bound_ = 0;
  std::atomic<bool> dropped_{false};
  std::atomic<std::size_t> undelivered_{0};
  // Bytes of the messages counted in undelivered_: what the channel holds
  // for the page, waiting here or in an evaluation not yet finished.
  std::atomic<std::size_t> queued_bytes_{0};
  // Messages not yet handed to the backend, whether a delivery is queued on
  // the main thread, and how many evaluations the page has in hand: at most
  // one queued delivery, so that all that waited meanwhile goes together.
  std::mutex waiting_mutex_{};
  std::condition_variable room_{};
  std::deque<Waiting> waiting_{};
  bool delivery_queued_ = false;
  std::size_t in_flight_ = 0;
  // Made the first time a sender watches the channel's progress: most
  // channels never need one. Signalled when the page takes messages while
  // a watcher is armed (one wake per watch, not one per delivery), and at
  // every close.
  std::optional<base::WakeFd> progress_{};
  bool progress_armed_ = false;
};

}  // namespace quillora::framework::detail
