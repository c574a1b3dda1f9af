#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// The start-up state of each window: every window is built hidden and shown
// exactly once, when its page reports the view that matches its phase (or
// when a fallback forces it). "main" alone can be Fresh or Claimed.
namespace quillora::app::window_startup {

struct Fresh {
  bool operator==(const Fresh&) const = default;
};
struct Claimed {
  std::uint64_t count = 1;
  bool operator==(const Claimed&) const = default;
};
struct Home {
  bool operator==(const Home&) const = default;
};
struct Document {
  bool operator==(const Document&) const = default;
};
using LaunchPhase = std::variant<Fresh, Claimed, Home, Document>;

// The view a page reports it has drawn.
enum class FirstView { Home, Document };

// The JSON names of the views, in the order the page may send them.
inline constexpr std::string_view kFirstViewNames[] = {"home", "document"};
std::optional<FirstView> first_view_named(std::string_view name);

struct ClaimOutcome {
  bool holds_main = false;
  // "main" was on its home page: it has to go back to the start-up page.
  bool was_home = false;
};

// One window's shared state. Every transition runs under the state's own
// lock and answers what the caller must do to the window afterwards, so no
// window request is ever made while the lock is held.
class Launch {
 public:
  explicit Launch(LaunchPhase phase) : phase_(phase) {}

  ClaimOutcome claim();
  // Ends one claim; true when "main" must now load its home page.
  bool finish_claim();
  // The 140 ms start screen of "main" is over; true when it must load its
  // home page.
  bool start_screen_elapsed();
  void document_navigation();
  // True exactly once: when the window must now be aligned, shown and
  // focused. No view means forced.
  bool reveal(std::optional<FirstView> view);

  [[nodiscard]] bool claimed() const;
  [[nodiscard]] bool revealed() const;
  [[nodiscard]] LaunchPhase phase() const;

 private:
  mutable std::mutex mutex_;
  LaunchPhase phase_;
  bool revealed_ = false;
};

// The table of states by window label. Its lock is only held to insert,
// find or remove; a state found here is locked by the caller afterwards.
class Launches {
 public:
  // Replaces any state of the same label.
  std::shared_ptr<Launch> insert(const std::string& label, LaunchPhase phase);
  [[nodiscard]] std::shared_ptr<Launch> find(std::string_view label) const;
  void forget(std::string_view label);
  // The window has a state and is not revealed yet.
  [[nodiscard]] bool pending(std::string_view label) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Launch>, std::less<>> states_;
};

}  // namespace quillora::app::window_startup
