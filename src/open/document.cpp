#include "open/document.h"

#include <fmt/format.h>

#include <future>
#include <memory>
#include <mutex>

#include "app/desktop.h"
#include "app/host_events.h"
#include "app/labels.h"
#include "app/menu_refresh.h"
#include "app/runtime.h"
#include "app/window_startup/window_startup.h"
#include "base/text.h"
#include "base/url.h"
#include "kept_copies/decks_seen.h"
#include "open/file_kind.h"
#include "open/sessions.h"
#include "open/theme.h"
#include "recent/previews.h"
#include "recent/store.h"

namespace quillora::open {
namespace fs = std::filesystem;

namespace {

bool window_exists(const framework::AppHandle& app, std::string_view label) {
  auto window = app.window(label);
  return window && window->is_alive();
}

// The path first in the recent list, the list saved and the previews
// pruned to it, all in one writer's turn so saves follow the changes; the
// new list is published once saved. The list in memory changes even when
// the save fails; the error says so.
std::expected<void, std::string> remember(app::Desktop& desktop, const fs::path& path) {
  auto turn = desktop.recent.write();
  recent::RecentList next = turn.current();
  recent::push(next, path);
  std::expected<void, std::string> saved;
  if (desktop.recent_file) saved = recent::save(*desktop.recent_file, next);
  if (desktop.previews_dir) recent::previews::prune(*desktop.previews_dir, next);
  turn.publish(std::move(next));
  return saved;
}

}  // namespace

WaitingWindow WaitingWindow::build(const framework::AppHandle& app, app::Desktop& desktop, const std::string& title) {
  const std::string label = fmt::format("{}{}", app::kDocumentPrefix, desktop.next_window_number());
  // A document window from the start: the page it reports from is the
  // document's, and the reveal fallback shows the start screen until then.
  auto built = app::window_startup::build(app, label, app::window_startup::Page::embedded(std::string(app::window_startup::kStartingPage)),
                                     title, app::window_startup::Document{});
  if (!built) return WaitingWindow(label);
  return WaitingWindow(*built);
}

std::optional<std::string> WaitingWindow::take_unbuilt_label() {
  return std::exchange(unbuilt_, std::nullopt);
}

WaitingWindow::~WaitingWindow() {
  if (window_ && window_->is_alive()) (void)window_->destroy();
}

bool WaitingWindow::alive() const { return window_ && window_->is_alive(); }

std::string WaitingWindow::label() const { return window_ ? window_->label() : std::string(); }

std::string display_name(const fs::path& path) {
  fs::path name = path.filename();
  return base::decode_lossy(name.empty() ? path.native() : name.native());
}

std::string unsupported_message(std::string_view name) {
  return fmt::format(
      "Only .vexa and .quillor documents, and Markdown, LaTeX Beamer, Reveal.js, remark.js, PowerPoint, "
      "OpenDocument and PDF files, can be opened in Quillora ({} is not supported).",
      name);
}

std::optional<std::string> find_free_window_label(const framework::AppHandle& app,
                                                  const std::optional<std::string>& requesting,
                                                  const std::function<bool(std::string_view)>& taken) {
  auto free = [&](std::string_view label) {
    return !app::is_presenter_console(label) && !taken(label) && window_exists(app, label);
  };
  if (requesting && free(*requesting)) return requesting;
  if (free(app::kMainLabel)) return std::string(app::kMainLabel);
  for (const auto& window : app.windows()) {
    if (free(window.label())) return window.label();
  }
  return std::nullopt;
}

std::expected<bool, std::string> navigate_on_main_thread(const framework::AppHandle& app, const std::string& label,
                                                         const std::string& url) {
  auto answer = std::make_shared<std::promise<std::expected<bool, std::string>>>();
  auto future = answer->get_future();
  auto posted = app.run_on_main([app, label, url, answer] {
    auto window = app.window(label);
    if (!window || !window->is_alive()) {
      answer->set_value(std::unexpected("no window " + label));
      return;
    }
    bool revealed = !app::window_startup::pending(*window);
    if (auto navigated = window->navigate(url); !navigated) {
      answer->set_value(std::unexpected(navigated.error()));
      return;
    }
    app::window_startup::document_navigation(app, label);
    answer->set_value(revealed);
  });
  if (!posted) return std::unexpected(posted.error());
  try {
    return future.get();
  } catch (const std::future_error& error) {
    // The loop ended with the task still queued: the answer is lost.
    return std::unexpected(std::string(error.what()));
  }
}

std::expected<void, std::string> reported(const framework::AppHandle& app, std::string text) {
  app::report(app, text);
  return std::unexpected(std::move(text));
}

std::expected<void, std::string> open_document_path(const framework::AppHandle& app, app::Desktop& desktop,
                                                    const std::optional<std::string>& label,
                                                    const fs::path& canonical) {
  const std::string name = display_name(canonical);
  if (classify_open_path(canonical) == OpenFileKind::Unsupported) return reported(app, unsupported_message(name));

  std::lock_guard opening(desktop.open_lock);

  if (auto shown = theme::window_showing(sessions::documents(desktop), canonical)) {
    if (auto window = app.window(shown->first); window && window->is_alive()) {
      app::window_startup::focus(*window);
      return {};
    }
    // The entry outlived its window: open afresh and leave it for the
    // window's clean-up.
  }

  if (!desktop.launcher) return reported(app, desktop.launcher.error());
  const std::string title = base::decode_lossy(canonical.filename().native());
  auto choose = [&] {
    return sessions::choose_window(desktop, [&](const auto& taken) { return find_free_window_label(app, label, taken); });
  };
  // A host can take many seconds to start on a busy machine. Without a free
  // window to show the document in, its own window is built now on the start
  // screen, so the request shows at once, and moves to the document when the
  // host is up.
  WaitingWindow waiting;
  if (!choose()) waiting = WaitingWindow::build(app, desktop, title);

  auto started = desktop.launcher->start(canonical, session::StartOptions{.quit = app::stop_token(app)});
  if (!started) {
    return reported(app,
                    fmt::format("Could not open {}:\n{}", base::decode_lossy(canonical.native()), started.error()));
  }
  session::Session session = std::move(*started);
  if (auto parsed = base::parse_url(session.url()); !parsed) {
    std::move(session).stop();
    return reported(app, parsed.error());
  }

  auto chosen = waiting.alive() ? waiting.label() : choose();
  std::optional<framework::Window> window;
  bool revealed = false;
  if (chosen) {
    auto navigated = navigate_on_main_thread(app, *chosen, session.url());
    auto target = app.window(*chosen);
    if (navigated && target && target->is_alive()) {
      window = *target;
      revealed = *navigated;
      waiting.keep();
    }
  }

  for (;;) {
    if (!window) {
      // A label whose early build failed is tried again rather than skipped,
      // so the failure is reported with the label it met.
      const std::string fresh = waiting.take_unbuilt_label().value_or(
          fmt::format("{}{}", app::kDocumentPrefix, desktop.next_window_number()));
      auto built = app::window_startup::build(app, fresh, app::window_startup::Page::external(session.url()), title,
                                         app::window_startup::Document{});
      if (!built) {
        std::move(session).stop();
        return reported(app, built.error());
      }
      window = *built;
      revealed = false;
    }

    (void)window->set_title(title);
    const std::string shown_in = window->label();
    if (auto* probe = app.try_state<BeforeSessionStored>(); probe && probe->run) probe->run(shown_in);
    sessions::store(desktop, shown_in, std::move(session));
    if (window_exists(app, shown_in)) break;
    // The window closed before the session was recorded: its clean-up found
    // nothing to stop, and the host would serve a dead label until the
    // application quits, holding the document's port. Take it back and show
    // it in a new window, as for a window that closed while navigating.
    auto orphan = desktop.sessions.take(shown_in);
    if (!orphan) {
      // The clean-up came after all and stopped the host with the window.
      revealed = false;
      break;
    }
    session = std::move(*orphan);
    window.reset();
  }
  if (revealed) app::window_startup::focus(*window);
  // The window reads this file: a copy of its edits may be read by whom
  // this file may, while the deck's name leads to it.
  kept_copies::decks_seen_of(app)->read(canonical);

  auto remembered = remember(desktop, canonical);
  app::request_menu_refresh(app);
  if (!remembered) app::report(app, fmt::format("{}:\n{}", recent::kNotSaved, remembered.error()));
  return {};
}

}  // namespace quillora::open
