/*
 * Implements the header map, the one-shot answer to a page call and the sending side of a channel.
 * Every way a call can end, whether resolved, rejected, settled, overwritten or destroyed, goes
 * through one function that empties the responder before it delivers. That emptied state is what
 * keeps a later destructor from answering again.
 */
#include "framework/core/ipc.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/text.h"

namespace quillora::framework {

using base::ascii_lower;

// ---- Headers -----------------------------------------------------------

Headers::Headers(std::initializer_list<std::pair<std::string, std::string>> entries) {
  // When a name is repeated, in whatever case, the last value stays.
  for (const auto& [name, value] : entries) set(name, value);
}

void Headers::set(std::string_view name, std::string value) { values_[ascii_lower(name)] = std::move(value); }

void Headers::remove(std::string_view name) { values_.erase(ascii_lower(name)); }

std::optional<std::string_view> Headers::get(std::string_view name) const {
  auto it = values_.find(ascii_lower(name));
  if (it == values_.end()) return std::nullopt;
  // The view points into the map, so it holds only until this header is set again or removed.
  return std::string_view(it->second);
}

// ---- Responder ---------------------------------------------------------

std::string dropped_answer_text(std::string_view command) {
  return fmt::format("command {} ended without an answer", command);
}

Responder::Responder(std::string command, Deliver deliver)
    : state_(std::make_unique<State>(State{std::move(command), std::move(deliver)})) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The call held so far is rejected before the other one takes its place; otherwise its page
    // would get no answer.
    if (state_) finish(IpcAnswer{false, dropped_answer_text(state_->command)});
    state_ = std::move(other.state_);
  }
  return *this;
}

Responder::~Responder() {
  if (state_) finish(IpcAnswer{false, dropped_answer_text(state_->command)});
}

const std::string& Responder::command() const {
  // Static, so the returned reference stays valid when there is no state.
  static const std::string kNone;
  return state_ ? state_->command : kNone;
}

void Responder::finish(IpcAnswer answer) {
  // Taken out first: the delivery runs at most once, whatever it does.
  auto state = std::move(state_);
  if (state && state->deliver) {
    // Destructor and noexcept assignment both come through here; an exception leaving either would
    // terminate the program.
    try {
      state->deliver(std::move(answer));
    } catch (...) {
      // The page can no longer be answered; nothing else to do.
    }
  }
}

void Responder::resolve(nlohmann::ordered_json value) && { finish(IpcAnswer{true, std::move(value)}); }

void Responder::reject(nlohmann::ordered_json value) && { finish(IpcAnswer{false, std::move(value)}); }

void Responder::settle(std::expected<nlohmann::ordered_json, nlohmann::ordered_json> outcome) && {
  if (outcome) {
    finish(IpcAnswer{true, std::move(*outcome)});
  } else {
    finish(IpcAnswer{false, std::move(outcome.error())});
  }
}

// ---- Channel -----------------------------------------------------------

std::expected<void, std::string> Channel::send(nlohmann::ordered_json message) const {
  // A default-constructed channel has no link and reports "closed" as well.
  if (!link_ || !link_->post(std::move(message))) return std::unexpected(std::string("closed"));
  return {};
}

bool is_channel_id(std::string_view text) {
  if (!text.starts_with(kChannelIdPrefix)) return false;
  auto digits = text.substr(kChannelIdPrefix.size());
  // Nineteen digits reach at most 9999999999999999999, which fits an unsigned 64-bit integer.
  return !digits.empty() && digits.size() <= 19 &&
         std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace quillora::framework
