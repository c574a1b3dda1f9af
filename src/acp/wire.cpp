#include "acp/wire.h"

#include <signal.h>

#include <thread>

#include "acp/error_codes.h"
#include "base/json.h"

namespace quillora::acp::wire {

namespace {

using namespace std::chrono_literals;


}  // namespace

Inner::Inner(Agent agent, Timeouts timeouts, Sink sink)
    : sink_(std::move(sink)),
      last_activity_(std::chrono::steady_clock::now()),
      child_(std::move(agent.child)),
      timeouts_(timeouts),
      pid_(agent.pid) {}

std::expected<std::shared_ptr<Inner>, std::string> Inner::create(base::UniqueFd input, Agent agent,
                                                                 Timeouts timeouts, Sink sink) {
  std::shared_ptr<Inner> inner(new Inner(std::move(agent), timeouts, std::move(sink)));
  if (!inner->reader_wake_.valid()) return std::unexpected("acp-start-failed");
  // A failed write ends the session as if the agent had closed its output:
  // an agent that exited while its child holds that output open would
  // otherwise never be reaped.
  auto outbox = Outbox::start(std::move(input), [wake = &inner->reader_wake_] { wake->signal(); });
  if (!outbox) return std::unexpected(outbox.error());
  inner->stdin_ = std::move(*outbox);
  return inner;
}

Inner::~Inner() = default;

std::expected<json, std::string> Inner::call(std::string_view method, json params, Duration timeout, bool idle) {
  // A session that this side ended stays "closed" for every later call, so
  // a prompt after a time-out reads the same whether or not the reader has
  // finished yet; one the agent ended is "exited".
  if (exited_.load()) return std::unexpected(stop_.load() ? kClosed : kExited);
  std::uint64_t id = next_id_.fetch_add(1);
  auto slot = std::make_shared<ReplySlot>();
  {
    auto calls = pending_.lock();
    // Closed while this call got here: nobody would ever answer it.
    if (calls->closed) return std::unexpected(*calls->closed == kClosed ? kClosed : kExited);
    calls->waiting.emplace(id, slot);
  }
  Instant start = std::chrono::steady_clock::now();
  *last_activity_.lock() = start;

  if (auto written = write(protocol::request(id, method, std::move(params))); !written) {
    pending_.lock()->waiting.erase(id);
    return std::unexpected(written.error());
  }

  // Sleeps until the answer, a close, or the moment the call would time
  // out; only then looks at what moved the deadline meanwhile.
  for (;;) {
    Instant due = (idle ? last_activity_.snapshot() : start) + timeout;
    if (auto answer = slot->wait_until(due)) return std::move(*answer);
    Instant now = std::chrono::steady_clock::now();
    if (idle) {
      // An open permission ask waits for the user, not for the agent; its
      // answer counts as activity too.
      if (!asks_.lock()->empty()) {
        touch();
        continue;
      }
      if (now - last_activity_.snapshot() < timeout) continue;
    } else if (now - start < timeout) {
      continue;
    }
    break;
  }
  pending_.lock()->waiting.erase(id);
  // The answer may have arrived between the last look and the removal.
  if (auto answer = slot->wait_until(std::chrono::steady_clock::now())) return std::move(*answer);
  return std::unexpected(kTimeout);
}

std::expected<void, std::string> Inner::write(const json& value) {
  std::string line;
  try {
    line = value.dump();
  } catch (const json::exception&) {
    return std::unexpected("acp-error");
  }
  line.push_back('\n');
  return stdin_->send(std::move(line));
}

void Inner::emit(const AcpEvent& event) {
  bool delivered = sink_.with([&](Sink& sink) { return sink && sink(event); });
  if (!delivered) stop_.store(true);
}

void Inner::close_input() { stdin_->close(); }

std::optional<int> Inner::reap(Duration grace) {
  close_input();
  std::optional<base::Child> child = child_.with([](auto& held) { return std::exchange(held, std::nullopt); });
  if (!child) return std::nullopt;

  // The leader is never reaped before its group is killed: its zombie keeps
  // the group id from being handed to a stranger.
  if (!child->ended_by(std::chrono::steady_clock::now() + grace)) {
    child->kill_group(SIGTERM);
    (void)child->ended_by(std::chrono::steady_clock::now() + timeouts_.term_wait);
  }
  child->kill_group(SIGKILL);
  std::optional<int> code = child->wait().code();
  {
    auto kept = exit_code_.lock();
    if (!*kept) *kept = code;
  }
  reader_wake_.signal();
  return code;
}

std::optional<std::uint64_t> Inner::begin_turn() {
  std::uint64_t turn = next_turn_.fetch_add(1);
  std::uint64_t none = 0;
  if (!turn_.compare_exchange_strong(none, turn)) return std::nullopt;
  return turn;
}

void Inner::end_turn(std::uint64_t turn) {
  {
    std::lock_guard lock(turn_mutex_);
    turn_.compare_exchange_strong(turn, 0);
  }
  turn_ended_.notify_all();
}

bool Inner::turn_ends_by(std::uint64_t turn, Instant deadline) {
  std::unique_lock lock(turn_mutex_);
  return turn_ended_.wait_until(lock, deadline, [&] { return turn_.load() != turn; });
}

void Inner::set_session_id(std::string id) { *session_id_.lock() = std::move(id); }

std::string Inner::session_id() const { return session_id_.snapshot(); }

std::map<std::uint32_t, Ask> Inner::take_asks() {
  auto taken = std::exchange(*asks_.lock(), {});
  // The turn waited for the user until now: its idle time starts here.
  if (!taken.empty()) touch();
  return taken;
}

std::optional<Ask> Inner::take_ask(std::uint32_t ticket) {
  std::optional<Ask> ask;
  {
    auto asks = asks_.lock();
    auto found = asks->find(ticket);
    if (found == asks->end()) return std::nullopt;
    ask = std::move(found->second);
    asks->erase(found);
  }
  touch();
  return ask;
}

void Inner::close_calls(const std::string& reason) {
  std::map<std::uint64_t, std::shared_ptr<ReplySlot>> waiting;
  {
    auto calls = pending_.lock();
    if (!calls->closed) calls->closed = reason;
    waiting.swap(calls->waiting);
  }
  for (auto& [id, slot] : waiting) slot->put(std::unexpected(reason));
}

}  // namespace quillora::acp::wire
