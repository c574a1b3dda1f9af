#include "acp/commands.h"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <thread>
#include <vector>

#include "acp/error_codes.h"
#include "base/detached_thread.h"

namespace quillora::acp::commands {

namespace {

using namespace std::chrono_literals;


// The agent's cue to end: the stop flag and the end of its input. Returns
// at once; the reap waits for the agent.
void ask_to_end(AcpSession& session) {
  session.inner().request_stop();
  session.inner().close_input();
}

// Waits for the agent (its grace, then SIGTERM, then SIGKILL to its group)
// and lets the share go: the last one joins the reader.
void reap_and_release(std::shared_ptr<AcpSession>& session) {
  if (!session) return;
  session->inner().request_stop();
  session->inner().reap(session->inner().timeouts().reap_grace);
  session.reset();
}

}  // namespace

wire::Timeouts default_timeouts() {
  wire::Timeouts timeouts;
  timeouts.handshake = 60s;
  timeouts.prompt_idle = 300s;
  timeouts.cancel_grace = 10s;
  timeouts.reap_grace = 2s;
  return timeouts;
}

AcpHost::State::State(std::optional<std::filesystem::path> agent_dir_, wire::Timeouts timeouts_,
                      ThreadStart start_thread_)
    : agent_dir(std::move(agent_dir_)),
      timeouts(timeouts_),
      start_thread(std::move(start_thread_)),
      chosen(Chosen{agent_dir ? agents::load(*agent_dir) : agents::Stored{}, 0}) {}

AcpHost::AcpHost(std::optional<std::filesystem::path> agent_dir, wire::Timeouts timeouts, ThreadStart start_thread)
    : state_(std::make_shared<State>(std::move(agent_dir), timeouts, std::move(start_thread))) {}

agents::Stored AcpHost::stored() const { return state_->chosen.lock()->stored; }

AcpHost::Chosen AcpHost::chosen() const { return state_->chosen.snapshot(); }

std::expected<std::shared_ptr<AcpSession>, std::string> AcpHost::session(std::string_view label,
                                                                         std::uint32_t id) const {
  auto sessions = state_->sessions.lock();
  auto found = sessions->find(label);
  if (found == sessions->end() || found->second->id() != id || found->second->inner().exited()) {
    return std::unexpected(kClosed);
  }
  return found->second;
}

std::uint32_t AcpHost::next_id() { return state_->next_session.fetch_add(1); }

std::expected<void, std::string> AcpHost::insert(std::string_view label, std::shared_ptr<AcpSession> session,
                                                 std::uint64_t generation, const framework::Channel& events) {
  std::shared_ptr<AcpSession> replaced;
  bool current = false;
  {
    auto sessions = state_->sessions.lock();
    // Checked under the table's lock: a change bumps the generation before
    // it empties the table, so a start is either refused here or ended there.
    current = state_->chosen.lock()->generation == generation && events.is_open();
    if (current) {
      auto [place, added] = sessions->try_emplace(std::string(label), session);
      if (!added) replaced = std::exchange(place->second, std::move(session));
    }
  }
  if (replaced) end(std::move(replaced));
  if (!current) {
    end(std::move(session));
    return std::unexpected(kClosed);
  }
  return {};
}

void AcpHost::stop_window(std::string_view label) {
  std::shared_ptr<AcpSession> taken = state_->sessions.with([&](Table& sessions) -> std::shared_ptr<AcpSession> {
    auto found = sessions.find(label);
    if (found == sessions.end()) return nullptr;
    auto session = std::move(found->second);
    sessions.erase(found);
    return session;
  });
  if (taken) end(std::move(taken));
}

void AcpHost::stop_window_if(std::string_view label, std::uint32_t id) {
  std::shared_ptr<AcpSession> taken = state_->sessions.with([&](Table& sessions) -> std::shared_ptr<AcpSession> {
    auto found = sessions.find(label);
    if (found == sessions.end() || found->second->id() != id) return nullptr;
    auto session = std::move(found->second);
    sessions.erase(found);
    return session;
  });
  if (taken) end(std::move(taken));
}

void AcpHost::shutdown() {
  Table table = std::exchange(*state_->sessions.lock(), {});
  std::vector<std::shared_ptr<AcpSession>> taken;
  for (auto& [label, session] : table) taken.push_back(std::move(session));
  {
    std::lock_guard counting(state_->ending_mutex);
    std::ranges::move(std::exchange(state_->kept_aside, {}), std::back_inserter(taken));
  }
  // Every agent is asked first and each is reaped on a thread of its own,
  // so ending them lasts as long as the slowest, not the sum.
  for (auto& session : taken) ask_to_end(*session);
  std::vector<std::thread> reaping;
  reaping.reserve(taken.size());
  for (auto& session : taken) {
    try {
      reaping.emplace_back([held = session]() mutable { reap_and_release(held); });
      session.reset();
    } catch (const std::system_error&) {
      reap_and_release(session);
    }
  }
  for (auto& thread : reaping) thread.join();
  // Agents ended earlier are still being waited for on threads of their
  // own; they started their grace before these, so this bound covers them.
  std::unique_lock counting(state_->ending_mutex);
  state_->ended.wait_for(counting, state_->timeouts.reap_grace + state_->timeouts.term_wait + 2s,
                         [&] { return state_->ending == 0; });
}

void AcpHost::end(std::shared_ptr<AcpSession> session) const {
  if (!session) return;
  // The caller (often the main thread) only asks; the wait for the agent
  // and the release happen on a thread of their own, counted so that
  // quitting waits for them too. Without one the session is kept aside,
  // never reaped here: its reader may be waiting for this very thread to
  // take an event (a full channel), and the release joins it.
  ask_to_end(*session);
  // Those kept aside earlier for want of a thread go with it.
  auto held = std::make_shared<std::vector<std::shared_ptr<AcpSession>>>();
  {
    std::lock_guard counting(state_->ending_mutex);
    ++state_->ending;
    *held = std::exchange(state_->kept_aside, {});
  }
  held->push_back(std::move(session));
  auto finished = [](State& state) {
    {
      std::lock_guard counting(state.ending_mutex);
      --state.ending;
    }
    state.ended.notify_all();
  };
  auto release = [held, state = state_, finished] {
    for (auto& ended : *held) reap_and_release(ended);
    finished(*state);
  };
  auto keep_aside = [held, state = state_, finished] {
    {
      std::lock_guard counting(state->ending_mutex);
      std::ranges::move(std::exchange(*held, {}), std::back_inserter(state->kept_aside));
    }
    finished(*state);
  };
  state_->start_thread(std::move(release), std::move(keep_aside));
}

std::expected<agents::Stored, std::string> AcpHost::change(const Edit& edit) {
  std::lock_guard changing(state_->changing);
  auto next = edit(stored());
  if (!next) return std::unexpected(std::move(next.error()));
  if (state_->agent_dir) {
    if (auto saved = agents::save(*state_->agent_dir, *next); !saved) return std::unexpected(kSaveFailed);
  }
  {
    auto chosen = state_->chosen.lock();
    chosen->stored = *next;
    ++chosen->generation;
  }
  shutdown();
  return next;
}

std::expected<void, std::string> AcpHost::keep(agents::Stored stored) {
  auto kept = change([&](const agents::Stored&) -> std::expected<agents::Stored, std::string> { return stored; });
  if (!kept) return std::unexpected(std::move(kept.error()));
  return {};
}

}  // namespace quillora::acp::commands
