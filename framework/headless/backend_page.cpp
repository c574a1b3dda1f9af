#include "framework/core/page_value.h"
#include "framework/headless/backend.h"

// What the page takes in: channel messages, held or at once, and the form
// answers reach it in.
namespace quillora::framework::headless {

std::expected<void, std::string> HeadlessBackend::send_channel_messages(WindowId id, const std::string& channel_id,
                                                                        std::vector<ChannelMessage> messages,
                                                                        std::function<void()> settled) {
  bool taken = true;
  {
    std::lock_guard lock(mutex_);
    WindowState* state = live(id);
    if (!state) return no_window(id);
    state->channel_batches[channel_id].push_back(messages.size());
    if (hold_channel_delivery_) {
      held_channel_batches_.push_back(HeldChannelBatch{id, channel_id, std::move(messages), std::move(settled)});
      return {};
    }
    taken = take_channel_batch(*state, channel_id, std::move(messages));
  }
  if (!taken) host().channel_dropped(id, channel_id);
  if (settled) settled();
  return {};
}

void HeadlessBackend::use_answer_form(AnswerForm form, bool on_main_thread) {
  std::lock_guard lock(mutex_);
  answer_form_ = std::move(form);
  answer_form_on_main_ = on_main_thread;
}

AnswerForm HeadlessBackend::answer_form() const {
  std::lock_guard lock(mutex_);
  return answer_form_on_main_ ? AnswerForm{} : answer_form_;
}

AnswerForm HeadlessBackend::main_thread_answer_form() const {
  std::lock_guard lock(mutex_);
  return answer_form_on_main_ ? answer_form_ : AnswerForm{};
}

bool HeadlessBackend::take_channel_batch(WindowState& state, const std::string& channel,
                                         std::vector<ChannelMessage> messages) {
  auto& received = state.channel_messages[channel];
  auto drop = channel_drops_.find(channel);
  for (auto& message : messages) {
    if (drop != channel_drops_.end()) {
      if (drop->second == 0) return false;
      --drop->second;
    }
    received.push_back(page_value(std::move(message.value)));
  }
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
  std::vector<std::pair<WindowId, std::string>> dropped;
  {
    std::lock_guard lock(mutex_);
    held.swap(held_channel_batches_);
    for (auto& batch : held) {
      WindowState* state = live(batch.window);
      if (state && !take_channel_batch(*state, batch.channel, std::move(batch.messages))) {
        dropped.emplace_back(batch.window, batch.channel);
      }
    }
  }
  for (auto& [window, channel] : dropped) host().channel_dropped(window, channel);
  for (auto& batch : held) {
    if (batch.settled) batch.settled();
  }
}

}  // namespace quillora::framework::headless
