#include "commands_git/save_gate.h"

#include <algorithm>

#include <fmt/format.h>

namespace quillora::commands_git {
namespace fs = std::filesystem;

namespace {

// Held by the application's state, which hands out raw pointers: the
// shared pointer keeps the gate alive for a pull that outlasts a teardown.
struct SaveGateState {
  std::shared_ptr<SaveGate> gate;
};

// Symbolic links and ".." resolved as far as the path exists, so a deck
// opened through a link is still found below the repository git names.
fs::path comparable(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(path, error);
  return error ? path.lexically_normal() : resolved;
}

}  // namespace

bool lies_below(const fs::path& path, const fs::path& root) {
  auto [end, unused] = std::ranges::mismatch(root, path);
  (void)unused;
  // A root written with a final "/" has an empty last component.
  return end == root.end() || (std::next(end) == root.end() && end->empty());
}

bool SaveGate::pulling_over(const fs::path& document) const {
  return std::ranges::any_of(pulls_, [&](const auto& pull) { return lies_below(document, pull.second); });
}

std::uint64_t SaveGate::era_of(std::string_view label) const {
  const auto found = eras_.find(label);
  return found == eras_.end() ? 0 : found->second;
}

SaveGate::Page SaveGate::page_of(std::string_view label) {
  std::lock_guard held(mutex_);
  return Page{std::string(label), era_of(label)};
}

std::expected<std::uint64_t, std::string> SaveGate::begin_save(const Page& page, fs::path document,
                                                               std::stop_token stop) {
  document = comparable(document);
  std::unique_lock held(mutex_);
  const auto page_gone = [&] { return era_of(page.label) != page.era; };
  if (!changed_.wait(held, stop, [&] { return page_gone() || !pulling_over(document); })) {
    return std::unexpected("The save was stopped while it waited for a Git pull.");
  }
  // Nobody would end it: the page that asked is gone.
  if (page_gone()) return std::unexpected("The page that asked for the save is gone.");
  const std::uint64_t ticket = next_++;
  saves_.emplace(ticket, Save{page.label, std::move(document)});
  return ticket;
}

void SaveGate::page_ended(std::string_view label) {
  {
    std::lock_guard held(mutex_);
    std::erase_if(saves_, [&](const auto& entry) { return entry.second.label == label; });
    if (auto found = eras_.find(label); found != eras_.end()) {
      ++found->second;
    } else {
      eras_.emplace(std::string(label), 1);
    }
  }
  changed_.notify_all();
}

std::optional<std::string> SaveGate::end_save(std::uint64_t ticket) {
  std::optional<std::string> label;
  {
    std::lock_guard held(mutex_);
    if (auto found = saves_.find(ticket); found != saves_.end()) {
      label = std::move(found->second.label);
      saves_.erase(found);
    }
  }
  changed_.notify_all();
  return label;
}

std::expected<SaveGate::PullHold, std::string> SaveGate::hold_for_pull(fs::path root, std::stop_token stop,
                                                                       std::chrono::milliseconds bound,
                                                                       const Alive& alive) {
  root = comparable(root);
  std::unique_lock held(mutex_);
  const auto same_root = [&] {
    return std::ranges::none_of(pulls_, [&](const auto& pull) { return pull.second == root; });
  };
  if (!changed_.wait(held, stop, same_root)) return std::unexpected("The pull was stopped.");
  const std::uint64_t id = next_++;
  pulls_.emplace(id, root);
  PullHold hold(this, id);
  // From here on no new save under `root` starts; the running ones end.
  const auto running = [&]() -> const Save* {
    for (const auto& [ticket, save] : saves_) {
      if (lies_below(save.document, root) && (!alive || alive(save.label))) return &save;
    }
    return nullptr;
  };
  const auto deadline = std::chrono::steady_clock::now() + bound;
  if (!changed_.wait_until(held, stop, deadline, [&] { return running() == nullptr; })) {
    const Save* save = running();
    std::string refusal = stop.stop_requested() || save == nullptr
                              ? std::string("The pull was stopped.")
                              : fmt::format("{} is still being saved, and a pull now could overwrite it. Pull "
                                            "again once the save has ended.",
                                            save->document.filename().string());
    // The hold goes (and takes the lock) after this one is let go.
    held.unlock();
    return std::unexpected(std::move(refusal));
  }
  return hold;
}

void SaveGate::release_pull(std::uint64_t id) {
  {
    std::lock_guard held(mutex_);
    pulls_.erase(id);
  }
  changed_.notify_all();
}

std::shared_ptr<SaveGate> save_gate_of(const framework::AppHandle& app) {
  if (const auto* made = app.try_state<SaveGateState>()) return made->gate;
  // A second caller racing here loses its gate to the first one's.
  (void)app.manage(SaveGateState{std::make_shared<SaveGate>()});
  return app.state<SaveGateState>().gate;
}

}  // namespace quillora::commands_git
