#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "framework/core/app_core.h"
#include "framework/core/channel_state.h"

namespace quillora::framework::detail {

namespace {

// What a message counts against its channel's bound: its page form, or,
// for a backend that hands the page the value itself, the value's JSON text.
std::size_t size_of(const ChannelMessage& message) {
  const std::size_t size = message.page_form.empty() ? base::dump_lossy(message.value).size() : message.page_form.size();
  return std::max<std::size_t>(size, 1);
}

}  // namespace

// ---- an answer held back -----------------------------------------------

void AnswerHold::let_go() {
  if (holders_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  auto send = std::move(send_);
  send();
}

// ---- one channel -------------------------------------------------------

ChannelState::ChannelState(std::weak_ptr<AppCore> core, std::shared_ptr<WindowRecord> window,
                           std::uint64_t generation, std::string id, ChannelMessageForm form,
                           std::size_t byte_bound)
    : core_(std::move(core)),
      window_(std::move(window)),
      generation_(generation),
      id_(std::move(id)),
      form_(form),
      byte_bound_(byte_bound) {}

bool ChannelState::open() const {
  auto core = core_.lock();
  return core && !dropped_ && window_->alive && window_->page_generation == generation_ &&
         core->loop_state() != AppCore::LoopState::Ended;
}

bool ChannelState::may_go_on(const AppCore& core) const {
  if (queued_bytes_.load(std::memory_order_acquire) < byte_bound_) return true;
  // Once the application quits, the main thread delivers no more: a sender
  // held here would keep it from ending.
  return !open() || core.quit_requested();
}

bool ChannelState::post(nlohmann::ordered_json message) {
  auto core = core_.lock();
  if (!core || !open()) return false;
  // Made here, on the sender's thread, not on the main thread.
  ChannelMessage prepared = form_ ? form_(std::move(message)) : ChannelMessage{std::move(message), {}};
  const std::size_t bytes = size_of(prepared);
  bool schedule = false;
  {
    std::unique_lock lock(waiting_mutex_);
    // A sender that outruns the page waits here, so that what it produces
    // stays where it came from (an agent's pipe, a terminal) instead of
    // growing this queue. The main thread never waits: it is the one that
    // delivers, and what it sends is a few answers, never a stream.
    if (!core->on_main_thread()) {
      room_.wait(lock, [&] { return may_go_on(*core); });
      // Let go without room: the page or the application is ending.
      if (queued_bytes_.load(std::memory_order_acquire) >= byte_bound_) return false;
    }
    undelivered_.fetch_add(1, std::memory_order_acq_rel);
    window_->channel_messages_out.fetch_add(1, std::memory_order_acq_rel);
    queued_bytes_.fetch_add(bytes, std::memory_order_acq_rel);
    ++posted_;
    waiting_.push_back(Waiting{std::move(prepared), bytes});
    schedule = claim_delivery();
  }
  if (!schedule || core->schedule_channel_delivery(shared_from_this())) return true;
  // The loop has ended: nothing will deliver what waits.
  discard_waiting();
  return false;
}

ChannelState::~ChannelState() {
  // What never settles (an evaluation the backend dropped with its view)
  // holds no answer past the channel's end.
  for (auto& held : held_) held.answer->let_go();
}

bool ChannelState::hold_answer(const std::shared_ptr<AnswerHold>& answer) {
  std::lock_guard lock(waiting_mutex_);
  if (dropped_ || settled_ >= posted_) return false;
  answer->hold();
  held_.push_back(Held{posted_, answer});
  return true;
}

void ChannelState::let_go(Holds& due) {
  for (auto& answer : due) answer->let_go();
  due.clear();
}

void ChannelState::drop() {
  dropped_ = true;
  // Nothing delivers them now, also while the page never finishes the
  // delivery it has in hand (a promise it dropped with the page).
  discard_waiting();
  wake();
}

void ChannelState::wake() {
  // Under the lock: a sender between its look and its wait would miss it.
  std::lock_guard lock(waiting_mutex_);
  room_.notify_all();
  // Whether armed or not: a watcher that looks after this finds the
  // channel closed, one that sleeps already must hear it.
  signal_progress();
}

int ChannelState::watch_progress() {
  std::lock_guard lock(waiting_mutex_);
  if (!progress_) progress_.emplace();
  if (!progress_->valid()) return -1;
  // Armed under the lock that settle() holds: a settle before this the
  // watcher sees in the counts it reads next, one after it signals.
  progress_->clear();
  progress_armed_ = true;
  return progress_->fd();
}

void ChannelState::signal_progress() {
  if (!progress_) return;
  progress_armed_ = false;
  progress_->signal();
}

void ChannelState::settle(std::size_t count, std::size_t bytes, Holds& due) {
  undelivered_.fetch_sub(count, std::memory_order_acq_rel);
  window_->channel_messages_out.fetch_sub(count, std::memory_order_acq_rel);
  queued_bytes_.fetch_sub(bytes, std::memory_order_acq_rel);
  settled_ += count;
  room_.notify_all();
  if (progress_armed_) signal_progress();
  // Few answers are ever held at once: one per call in flight.
  std::erase_if(held_, [&](Held& held) {
    if (held.until > settled_) return false;
    due.push_back(std::move(held.answer));
    return true;
  });
}

bool ChannelState::claim_delivery() {
  if (delivery_queued_ || waiting_.empty() || in_flight_ >= kChannelEvaluationsInFlight) return false;
  delivery_queued_ = true;
  return true;
}

ChannelState::Batch ChannelState::take_batch(std::size_t limit, std::size_t byte_limit) {
  std::lock_guard lock(waiting_mutex_);
  delivery_queued_ = false;
  Batch batch;
  std::size_t page_bytes = 0;
  while (!waiting_.empty() && batch.messages.size() < limit) {
    const std::size_t size = waiting_.front().message.page_form.size();
    if (!batch.messages.empty() && page_bytes + size > byte_limit) break;
    page_bytes += size;
    batch.bytes += waiting_.front().bytes;
    batch.messages.push_back(std::move(waiting_.front().message));
    waiting_.pop_front();
  }
  if (!batch.messages.empty()) ++in_flight_;
  batch.deliver_again = claim_delivery();
  return batch;
}

bool ChannelState::batch_done(std::size_t count, std::size_t bytes) {
  Holds due;
  bool again = false;
  {
    std::lock_guard lock(waiting_mutex_);
    settle(count, bytes, due);
    --in_flight_;
    again = claim_delivery();
  }
  // Outside the lock: the last holder sends the answer on at once.
  let_go(due);
  return again;
}

void ChannelState::discard_waiting() {
  Holds due;
  {
    std::lock_guard lock(waiting_mutex_);
    std::size_t bytes = 0;
    for (const auto& waiting : waiting_) bytes += waiting.bytes;
    settle(waiting_.size(), bytes, due);
    waiting_.clear();
    delivery_queued_ = false;
    // The page is gone: what it would have been shown first no longer
    // comes, and an answer waits for nothing.
    for (auto& held : held_) due.push_back(std::move(held.answer));
    held_.clear();
  }
  let_go(due);
}

// ---- the core's table of channels --------------------------------------

std::expected<Channel, std::string> AppCore::open_channel(const std::shared_ptr<WindowRecord>& record,
                                                          std::string_view id) {
  if (!is_channel_id(id)) return std::unexpected(fmt::format("`{}` is not a channel id", id));
  if (!record || !record->alive) return std::unexpected(window_gone_text(record ? record->label : ""));
  auto state = std::make_shared<ChannelState>(weak_from_this(), record, record->page_generation.load(), std::string(id),
                                              channel_form_.load(), kChannelQueueBytes);
  {
    std::lock_guard lock(channels_mutex_);
    channels_[{record->id, std::string(id)}] = state;
  }
  return Channel(std::string(id), state);
}

void AppCore::after_channel_messages(const std::shared_ptr<WindowRecord>& record, std::function<void()> send) {
  std::vector<std::shared_ptr<ChannelState>> open;
  {
    std::lock_guard lock(channels_mutex_);
    for (auto it = channels_.lower_bound({record->id, std::string()});
         it != channels_.end() && it->first.first == record->id; ++it) {
      if (auto state = it->second.lock()) open.push_back(std::move(state));
    }
  }
  auto answer = std::make_shared<AnswerHold>(std::move(send));
  for (const auto& channel : open) channel->hold_answer(answer);
  answer->let_go();
}

bool AppCore::schedule_channel_delivery(std::shared_ptr<ChannelState> channel) {
  return post([this, channel = std::move(channel)] { deliver_channel_batch(channel); });
}

void AppCore::deliver_channel_batch(const std::shared_ptr<ChannelState>& channel) {
  // The page may have gone while the messages waited.
  if (!channel->open() || !backend_) {
    channel->discard_waiting();
    return;
  }
  // One evaluation per batch: WebKit's cost is per script far more than
  // per byte, so all that waited goes at once, up to a bounded script.
  auto batch = channel->take_batch(kChannelBatchMessages, kChannelBatchBytes);
  if (batch.messages.empty()) return;
  const std::size_t count = batch.messages.size();
  const std::size_t bytes = batch.bytes;
  std::weak_ptr<AppCore> weak = weak_from_this();
  auto again = [weak, channel] {
    auto core = weak.lock();
    if (!core || !core->schedule_channel_delivery(channel)) channel->discard_waiting();
  };
  auto next = [channel, count, bytes, again] {
    if (channel->batch_done(count, bytes)) again();
  };
  auto sent = backend_->send_channel_messages(channel->window()->id, channel->id(), std::move(batch.messages), next);
  if (!sent) next();
  if (batch.deliver_again) again();
}

void AppCore::channel_dropped(WindowId window, std::string id) {
  std::shared_ptr<ChannelState> state;
  {
    std::lock_guard lock(channels_mutex_);
    auto it = channels_.find({window, id});
    if (it == channels_.end()) return;
    state = it->second.lock();
    channels_.erase(it);
  }
  if (state) state->drop();
}

void AppCore::close_channels(WindowId window) {
  std::vector<std::shared_ptr<ChannelState>> closed;
  {
    std::lock_guard lock(channels_mutex_);
    for (auto it = channels_.begin(); it != channels_.end();) {
      if (it->first.first == window) {
        if (auto state = it->second.lock()) closed.push_back(std::move(state));
        it = channels_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& state : closed) state->drop();
}

void AppCore::wake_channel_senders() {
  std::vector<std::shared_ptr<ChannelState>> open;
  {
    std::lock_guard lock(channels_mutex_);
    for (const auto& [key, weak] : channels_) {
      if (auto state = weak.lock()) open.push_back(std::move(state));
    }
  }
  for (auto& state : open) state->wake();
}

}  // namespace quillora::framework::detail
