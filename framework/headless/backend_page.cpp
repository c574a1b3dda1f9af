/*
 * A sent batch is either parked in held_channel_batches_ or handed to take_and_settle, which moves
 * its messages into the window's state until all are taken, the channel drops or a promise has to
 * settle. A batch awaiting a promise keeps its position and comes back through
 * settle_channel_promise. The host and the settled callback are called with mutex_ released, so
 * they can call back into the backend.
 */
#include "framework/core/page_value.h"
#include "framework/headless/backend.h"

// What the page takes in: channel messages, held or at once, and the form
// answers reach it in.
namespace quillora::framework::headless {

std::expected<void, std::string> HeadlessBackend::send_channel_messages(WindowId id, const std::string& channel_id,
                                                                        std::vector<ChannelMessage> messages,
                                                                        std::function<void()> settled) {
  HeldChannelBatch batch{id, channel_id, std::move(messages), std::move(settled)};
  {
    std::lock_guard lock(mutex_);
    WindowState* state = live(id);
    if (!state) return no_window(id);
    // Noted when sent, before holding or dropping, so channel_batches keeps the grouping whatever
    // delivery does later.
    state->channel_batches[channel_id].push_back(batch.messages.size());
    if (hold_channel_delivery_) {
      held_channel_batches_.push_back(std::move(batch));
      return {};
    }
  }
  take_and_settle(std::move(batch));
  return {};
}

void HeadlessBackend::take_and_settle(HeldChannelBatch batch) {
  Taken taken = Taken::kAll;
  {
    std::lock_guard lock(mutex_);
    WindowState* state = live(batch.window);
    // A window gone takes nothing; its page's channels are closed already.
    if (state) taken = take_channel_batch(*state, batch);
    if (taken == Taken::kAwaiting) {
      // settled stays uncalled here; it runs in the later pass that finishes the batch.
      promised_channel_batches_[batch.channel].push_back(std::move(batch));
      return;
    }
  }
  if (taken == Taken::kDropped) host().channel_dropped(batch.window, batch.channel);
  // A dropped batch settles too, after the host has heard of the drop, so its sender is not left
  // waiting.
  if (batch.settled) batch.settled();
}

void HeadlessBackend::use_answer_form(AnswerForm form, bool on_main_thread) {
  std::lock_guard lock(mutex_);
  answer_form_ = std::move(form);
  answer_form_on_main_ = on_main_thread;
}

AnswerForm HeadlessBackend::answer_form() const {
  std::lock_guard lock(mutex_);
  // Just one of the two getters hands out the form at a time; the other returns an empty one.
  return answer_form_on_main_ ? AnswerForm{} : answer_form_;
}

AnswerForm HeadlessBackend::main_thread_answer_form() const {
  std::lock_guard lock(mutex_);
  return answer_form_on_main_ ? answer_form_ : AnswerForm{};
}

// The caller must hold mutex_. batch.next moves on with each message, so a second call resumes
// where the first stopped.
HeadlessBackend::Taken HeadlessBackend::take_channel_batch(WindowState& state, HeldChannelBatch& batch) {
  auto& received = state.channel_messages[batch.channel];
  auto drop = channel_drops_.find(batch.channel);
  const bool promising = promising_channels_.contains(batch.channel);
  while (batch.next < batch.messages.size()) {
    if (drop != channel_drops_.end()) {
      // The count runs across batches. After drop_channel_after(id, 2), a batch of three delivers
      // two messages and drops at the third, while a batch of two still ends as kAll.
      if (drop->second == 0) return Taken::kDropped;
      --drop->second;
    }
    received.push_back(page_value(std::move(batch.messages[batch.next++].value)));
    // This also applies after the last message, so a batch of two needs two settled promises
    // before it ends as kAll.
    if (promising) return Taken::kAwaiting;
  }
  return Taken::kAll;
}

void HeadlessBackend::answer_channel_with_promises(const std::string& channel_id, bool promises) {
  std::lock_guard lock(mutex_);
  if (promises) {
    promising_channels_.insert(channel_id);
  } else {
    // Batches already waiting stay parked until settle_channel_promise is called for them.
    promising_channels_.erase(channel_id);
  }
}

bool HeadlessBackend::settle_channel_promise(const std::string& channel_id) {
  HeldChannelBatch batch;
  {
    std::lock_guard lock(mutex_);
    auto waiting = promised_channel_batches_.find(channel_id);
    if (waiting == promised_channel_batches_.end() || waiting->second.empty()) return false;
    batch = std::move(waiting->second.front());
    waiting->second.pop_front();
  }
  take_and_settle(std::move(batch));
  return true;
}

void HeadlessBackend::hold_channel_delivery(bool hold) {
  std::lock_guard lock(mutex_);
  hold_channel_delivery_ = hold;
}

void HeadlessBackend::drop_channel_after(const std::string& channel_id, std::size_t messages) {
  std::lock_guard lock(mutex_);
  channel_drops_[channel_id] = messages;
}

void HeadlessBackend::release_channel_messages() {
  std::vector<HeldChannelBatch> held;
  {
    std::lock_guard lock(mutex_);
    held.swap(held_channel_batches_);
  }
  // take_and_settle does not look at hold_channel_delivery_, so these go through in sending order
  // even while holding stays on.
  for (auto& batch : held) take_and_settle(std::move(batch));
}

}  // namespace quillora::framework::headless
