#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// What each window's page last said about the edits it holds, so that a
// quit or a window's close never cuts a save short nor drops edits that
// could not be written.
namespace quillora::app::page_holds {

enum class PageState {
  Settled,  // nothing being written, nothing kept back
  Saving,   // a save is in flight: the hand-over waits for it
  Keep,     // edits could not be written anywhere: the window stays
};

// The names the page uses.
inline constexpr std::string_view kStateNames[] = {"settled", "saving", "keep"};

struct Outcome {
  // Windows still saving when the wait ended.
  std::vector<std::string> still_saving;
  // Windows whose page keeps edits it could not write.
  std::vector<std::string> kept;
  // How long the wait took.
  std::chrono::milliseconds waited{0};
};

// Thread-safe; a window without a word from its page is settled.
class PageStates {
 public:
  void set(const std::string& label, PageState state);
  void forget(std::string_view label);
  [[nodiscard]] PageState state_of(std::string_view label) const;

  // Waits until none of `labels` (every window known when empty) is
  // saving, `limit` has passed or `stop` is requested, and tells how the
  // windows stand then.
  Outcome settle(const std::vector<std::string>& labels, std::chrono::milliseconds limit, std::stop_token stop);

 private:
  Outcome outcome(const std::vector<std::string>& labels) const;

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::map<std::string, PageState, std::less<>> states_;
};

}  // namespace quillora::app::page_holds
