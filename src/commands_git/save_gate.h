#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "framework/core/app.h"

// Keeps a window's save and a Git pull of the repository that holds its
// deck apart: git checks that the work tree is clean and then writes the
// pulled files, and a save landing between the two would be overwritten
// (or would overwrite what was pulled) without anyone asking. A save waits
// while a pull of its repository runs; a pull waits for the saves already
// running under its repository, and refuses, naming the deck, when one of
// them does not end within its bound.
namespace quillora::commands_git {

class SaveGate {
 public:
  using Alive = std::function<bool(std::string_view label)>;

  // The page of a window that asks for a save: a window shows one page
  // after another (reloads), and a save belongs to the page that asked.
  struct Page {
    std::string label;
    std::uint64_t era = 0;  // how many of the window's pages had ended when it asked
  };

  // Ends the pull's hold on its repository when it goes.
  class PullHold {
   public:
    PullHold(PullHold&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)), id_(other.id_) {}
    PullHold& operator=(PullHold&&) = delete;
    PullHold(const PullHold&) = delete;
    PullHold& operator=(const PullHold&) = delete;
    ~PullHold() {
      if (gate_ != nullptr) gate_->release_pull(id_);
    }

   private:
    friend class SaveGate;
    PullHold(SaveGate* gate, std::uint64_t id) : gate_(gate), id_(id) {}
    SaveGate* gate_;
    std::uint64_t id_;
  };

  // The page `label` shows now, to be named when it asks for a save.
  [[nodiscard]] Page page_of(std::string_view label);

  // Registers a save of `document` by `page`, once no pull of a repository
  // holding it runs (waiting for it meanwhile). Answers the save's ticket
  // for `end_save`; an error when `stop` was requested or the page ended
  // meanwhile.
  std::expected<std::uint64_t, std::string> begin_save(const Page& page, std::filesystem::path document,
                                                       std::stop_token stop);
  // Ends the save of `ticket`: the label of the window that asked for it,
  // none for a ticket that was not running.
  std::optional<std::string> end_save(std::uint64_t ticket);

  // The page of `label` is gone (it reloaded, its web process ended, or
  // its window did): it will end none of its saves, so they end here, and
  // a save it asked for that is still waiting is refused.
  void page_ended(std::string_view label);

  // Holds `root` for a pull: a second pull of it waits for the first, new
  // saves under it wait for the hold to go, and the saves already running
  // under it are waited for, at most `bound`. Saves of windows that
  // `alive` no longer knows are not waited for. The refusal names the deck
  // still being saved.
  std::expected<PullHold, std::string> hold_for_pull(std::filesystem::path root, std::stop_token stop,
                                                     std::chrono::milliseconds bound, const Alive& alive);

 private:
  struct Save {
    std::string label;
    std::filesystem::path document;
  };
  void release_pull(std::uint64_t id);
  bool pulling_over(const std::filesystem::path& document) const;
  std::uint64_t era_of(std::string_view label) const;

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, Save> saves_;
  std::map<std::uint64_t, std::filesystem::path> pulls_;
  // Pages ended so far, by window.
  std::map<std::string, std::uint64_t, std::less<>> eras_;
};

// True when `path` is `root` or lies below it, component by component.
[[nodiscard]] bool lies_below(const std::filesystem::path& path, const std::filesystem::path& root);

// The application's gate, made at first use.
[[nodiscard]] std::shared_ptr<SaveGate> save_gate_of(const framework::AppHandle& app);

// How long a pull waits for a save already running before it refuses.
inline constexpr std::chrono::seconds kPullWaitsForSave{30};

}  // namespace quillora::commands_git
