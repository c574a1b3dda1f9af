#include "acp/commands.h"

#include <vector>

#include "base/detached_thread.h"

namespace quillora::acp::commands {

namespace {

using namespace std::chrono_literals;

constexpr char kClosed[] = "acp-closed";
constexpr char kSaveFailed[] = "acp-save-failed";

void stop_and_reap(AcpSession& session) {
  session.inner().request_stop();
  session.inner().reap(session.inner().timeouts().reap_grace);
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

AcpHost::State::State(std::optional<std::filesystem::path> agent_dir_, wire::Timeouts timeouts_)
    : agent_dir(std::move(agent_dir_)),
      timeouts(timeouts_),
      chosen(Chosen{agent_dir ? agents::load(*agent_dir) : agents::Stored{}, 0}) {}

AcpHost::AcpHost(std::optional<std::filesystem::path> agent_dir, wire::Timeouts timeouts)
    : state_(std::make_shared<State>(std::move(agent_dir), timeouts)) {}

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
  Table taken = std::exchange(*state_->sessions.lock(), {});
  for (auto& [label, session] : taken) {
    stop_and_reap(*session);
    session.reset();
  }
}

void AcpHost::end(std::shared_ptr<AcpSession> session) {
  if (!session) return;
  stop_and_reap(*session);
  // The release joins the reader; the caller (often the main thread) waits
  // for the reap only. Whichever closure runs releases the one share.
  auto held = std::make_shared<std::shared_ptr<AcpSession>>(std::move(session));
  base::start_detached([held] { held->reset(); }, [held] { held->reset(); });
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
