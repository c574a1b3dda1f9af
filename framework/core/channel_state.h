#pragma once

// The native end of one page channel as the core keeps it: the messages that
// wait for the page, the one delivery queued for them on the main thread,
// and the bound on what a channel may hold. Internal to the framework.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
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

// A page call's answer held back until the channel messages its window was
// given before it have reached the page. Each channel that still has such
// messages holds it once; the last to let go sends the answer on.
class AnswerHold {
 public:
  explicit AnswerHold(std::function<void()> send) : send_(std::move(send)) {}
  AnswerHold(const AnswerHold&) = delete;
  AnswerHold& operator=(const AnswerHold&) = delete;

  // One more channel holds the answer.
  void hold() { holders_.fetch_add(1, std::memory_order_relaxed); }
  // One holder lets go; the last one sends the answer, on its own thread.
  void let_go();

 private:
  // Starts at one, the holder that hands the answer round the channels,
  // so that no channel can send it before all of them were asked.
  std::atomic<std::size_t> holders_{1};
  std::function<void()> send_;
};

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
  // Holds `answer` until every message posted so far has settled (the
  // page took it, or it was lost); false, holding nothing, when none is
  // outstanding or the channel was dropped.
  bool hold_answer(const std::shared_ptr<AnswerHold>& answer);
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
  // Settles every waiting message as lost, and lets every held answer go:
  // the page is gone. Evaluations in flight settle their own.
  void discard_waiting();
  ~ChannelState() override;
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
  using Holds = std::vector<std::shared_ptr<AnswerHold>>;
  // Messages posted that the page has taken, or that were lost;
  // waiting_mutex_ held. Wakes the senders waiting for room, in send() or
  // on the progress descriptor, and adds the answers that need wait no
  // more to `due`, to be let go once the lock is released.
  void settle(std::size_t count, std::size_t bytes, Holds& due);
  static void let_go(Holds& due);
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
  // Messages ever posted and ever settled. While the page is there they
  // settle in the order posted, so an answer held when `posted_` was N may
  // go once `settled_` reaches N; once it is gone, every answer goes.
  std::uint64_t posted_ = 0;
  std::uint64_t settled_ = 0;
  struct Held {
    std::uint64_t until = 0;
    std::shared_ptr<AnswerHold> answer;
  };
  std::vector<Held> held_{};
  // Made the first time a sender watches the channel's progress: most
  // channels never need one. Signalled when the page takes messages while
  // a watcher is armed (one wake per watch, not one per delivery), and at
  // every close.
  std::optional<base::WakeFd> progress_{};
  bool progress_armed_ = false;
};

}  // namespace quillora::framework::detail
