#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/core/app.h"

namespace quillora::app {
struct Desktop;
}

namespace quillora::open {

// The file name used in messages: the last component (invalid UTF-8
// replaced), or the whole path when it has none.
std::string display_name(const std::filesystem::path& path);
// The refusal of a file that cannot be opened, naming it.
std::string unsupported_message(std::string_view name);

// Runs on the opening thread between showing a document's page in a window
// and recording its session for that window. Only tests register one
// (`app.manage`), to close the window at exactly that moment.
struct BeforeSessionStored {
  std::function<void(const std::string& label)> run;
};

// The window built for a document before its host is up, showing the
// start screen meanwhile. Unless kept (the document went into it), it is
// destroyed with this value: the host failed, or the document found
// another window.
class WaitingWindow {
 public:
  WaitingWindow() = default;
  static WaitingWindow build(const framework::AppHandle& app, app::Desktop& desktop, const std::string& title);
  ~WaitingWindow();
  WaitingWindow(WaitingWindow&& other) noexcept
      : window_(std::exchange(other.window_, std::nullopt)), unbuilt_(std::exchange(other.unbuilt_, std::nullopt)) {}
  WaitingWindow& operator=(WaitingWindow&& other) noexcept {
    if (this != &other) {
      WaitingWindow gone(std::move(*this));
      window_ = std::exchange(other.window_, std::nullopt);
      unbuilt_ = std::exchange(other.unbuilt_, std::nullopt);
    }
    return *this;
  }
  WaitingWindow(const WaitingWindow&) = delete;
  WaitingWindow& operator=(const WaitingWindow&) = delete;

  [[nodiscard]] bool alive() const;
  [[nodiscard]] std::string label() const;
  void keep() { window_.reset(); }
  // The label taken for a window that could not be built, once.
  std::optional<std::string> take_unbuilt_label();

 private:
  explicit WaitingWindow(framework::Window window) : window_(std::move(window)) {}
  explicit WaitingWindow(std::string unbuilt) : unbuilt_(std::move(unbuilt)) {}
  std::optional<framework::Window> window_;
  std::optional<std::string> unbuilt_;
};

// Shows `text` as a failure and answers with it.
std::expected<void, std::string> reported(const framework::AppHandle& app, std::string text);

// Opens a canonical deck or package path in a window: the one already
// showing it, else a window without a document, else a new one. Refuses
// every other kind with a message. Blocking, and it waits for the main
// thread: never call it there. Shows its own failures, and answers with
// the text it showed; a recent list that could not be saved is no failure
// to open.
std::expected<void, std::string> open_document_path(const framework::AppHandle& app, app::Desktop& desktop,
                                                    const std::optional<std::string>& label,
                                                    const std::filesystem::path& canonical);

// The window a new document goes to: the requesting one, else "main", else
// the first in the framework's list that is free (alive, not a presenter
// console, not `taken`); none when no window is free.
std::optional<std::string> find_free_window_label(const framework::AppHandle& app,
                                                  const std::optional<std::string>& requesting,
                                                  const std::function<bool(std::string_view)>& taken);

// Loads `url` in the window on the main thread and waits for it: whether
// the window had been revealed before, or why the navigation failed.
std::expected<bool, std::string> navigate_on_main_thread(const framework::AppHandle& app, const std::string& label,
                                                         const std::string& url);

}  // namespace quillora::open
