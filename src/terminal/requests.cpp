/*
 * Carries requests to a worker through a bounded, mutex-guarded queue and gives each launch a slot
 * that is answered once. A launch travels as a ticket inside its request: the worker claims it,
 * then accepts or refuses it, while a waiter blocks or leaves a callback. Destroying a ticket
 * still holding its slot answers "busy", so a rejected push or a closed queue also releases the
 * waiter. Callbacks and ticket destructors run outside the locks here.
 */
#include "terminal/requests.h"

namespace quillora::terminal {

namespace {
constexpr const char* kClosed = "closed";
}  // namespace

// ---- LaunchReply ----

bool LaunchReply::settle(State next, std::string text) {
  Settled settled;
  Result result;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::kPending && state_ != State::kClaimed) return false;
    state_ = next;
    refusal_ = std::move(text);
    // Taken under the same lock as the state change, so the callback gets exactly the answer that
    // won.
    result = result_locked();
    settled = std::move(settled_);
  }
  changed_.notify_all();
  // Called unlocked, on the settling thread: the callback may use this reply again without
  // deadlocking on mutex_.
  if (settled) settled(std::move(result));
  return true;
}

LaunchReply::Result LaunchReply::result_locked() const {
  switch (state_) {
    case State::kAccepted: return {};
    case State::kRefused: return std::unexpected(refusal_);
    case State::kPending:
    case State::kClaimed:
    case State::kAbandoned: break;
  }
  return std::unexpected(std::string(kBusy));
}

bool LaunchReply::claim() {
  {
    std::lock_guard lock(mutex_);
    // A repeated claim still succeeds; an answered or abandoned launch yields false.
    if (state_ != State::kPending) return state_ == State::kClaimed;
    state_ = State::kClaimed;
  }
  changed_.notify_all();
  return true;
}

bool LaunchReply::accept() { return settle(State::kAccepted); }

void LaunchReply::refuse(std::string text) { (void)settle(State::kRefused, std::move(text)); }

void LaunchReply::drop() { refuse(kBusy); }

LaunchReply::Result LaunchReply::wait(std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return state_ != State::kPending && state_ != State::kClaimed; });
  if (state_ == State::kPending || state_ == State::kClaimed) {
    lock.unlock();
    // Unanswered at the time-out, under way or not: given up, so that the
    // worker can no longer type it.
    give_up();
    // The worker may have answered while the lock was released. Then give_up changes nothing and
    // the real answer is returned, not "busy".
    lock.lock();
  }
  return result_locked();
}

void LaunchReply::on_settled(Settled settled) {
  Result result;
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::kPending || state_ == State::kClaimed) {
      // A second callback set before the answer replaces the first.
      settled_ = std::move(settled);
      return;
    }
    result = result_locked();
  }
  settled(std::move(result));
}

void LaunchReply::give_up() { (void)settle(State::kAbandoned); }

bool LaunchReply::under_way() const {
  std::lock_guard lock(mutex_);
  return state_ == State::kClaimed;
}

// ---- LaunchTicket ----

LaunchTicket::~LaunchTicket() {
  if (reply_) reply_->drop();
}

bool LaunchTicket::claim() { return reply_ && reply_->claim(); }

bool LaunchTicket::accept() {
  // Emptying reply_ makes the ticket single-use: a later accept returns false and the destructor
  // has nothing to drop.
  auto reply = std::move(reply_);
  return reply && reply->accept();
}

void LaunchTicket::refuse(std::string text) {
  if (auto reply = std::move(reply_)) reply->refuse(std::move(text));
}

// ---- RequestQueue ----

RequestQueue::RequestQueue(std::size_t capacity) : capacity_(capacity) {}

std::expected<void, std::string> RequestQueue::push(Request request) {
  std::unique_lock lock(mutex_);
  if (!receiver_open_) {
    lock.unlock();  // the request (and its ticket) goes without the lock
    return std::unexpected(std::string(kClosed));
  }
  // With capacity 16, the 17th waiting request is turned away.
  if (queue_.size() >= capacity_) {
    lock.unlock();
    return std::unexpected(std::string(kBusy));
  }
  queue_.push_back(std::move(request));
  lock.unlock();
  wake();
  return {};
}

RequestQueue::Taken RequestQueue::try_pop() {
  std::lock_guard lock(mutex_);
  if (!queue_.empty()) {
    Request request = std::move(queue_.front());
    queue_.pop_front();
    return request;
  }
  // Checked only once the queue is empty, so requests queued before the sender closed are still
  // handed out first.
  if (!sender_open_) return Disconnected{};
  return Empty{};
}

void RequestQueue::close_sender() {
  {
    std::lock_guard lock(mutex_);
    sender_open_ = false;
  }
  wake();
}

void RequestQueue::close_receiver() {
  // Outlives the lock's scope: destroying the requests settles their launches and may run
  // callbacks, which could push here again and would deadlock under mutex_.
  std::deque<Request> dropped;
  {
    std::lock_guard lock(mutex_);
    receiver_open_ = false;
    dropped.swap(queue_);
  }
}

}  // namespace quillora::terminal
