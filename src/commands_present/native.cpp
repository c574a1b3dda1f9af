#include "commands_present/native.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "app/runtime.h"

namespace quillora::commands_present::native {

namespace {

using Clock = std::chrono::steady_clock;

// The phase table of one application, registered as its state on first
// use. A window is known by label and id: a later window with the same
// label is a different window and starts untracked.
struct Phases {
  struct Entry {
    framework::WindowId window = 0;
    Phase phase = Phase::Windowed;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, Entry, std::less<>> entries;
};

Phases* phases(const framework::AppHandle& app) {
  if (!app.valid()) return nullptr;
  if (auto* table = app.try_state<Phases>()) return table;
  app.emplace<Phases>();
  return app.try_state<Phases>();
}

// What is left of a wait for the window; nothing once the application
// stops, since nobody will see the window again.
std::chrono::milliseconds remaining(const framework::Window& window, Clock::time_point deadline) {
  if (app::stop_token(window.app()).stop_requested()) return std::chrono::milliseconds::zero();
  const auto now = Clock::now();
  if (now >= deadline) return std::chrono::milliseconds::zero();
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
}

}  // namespace

void set_phase(const framework::Window& window, std::optional<Phase> phase) {
  Phases* table = phases(window.app());
  if (table == nullptr) return;
  {
    std::lock_guard lock(table->mutex);
    if (phase) {
      table->entries.insert_or_assign(window.label(), Phases::Entry{window.id(), *phase});
    } else if (auto it = table->entries.find(window.label());
               it != table->entries.end() && it->second.window == window.id()) {
      table->entries.erase(it);
    }
  }
  table->changed.notify_all();
}

std::optional<Phase> phase_of(const framework::Window& window) {
  Phases* table = phases(window.app());
  if (table == nullptr) return std::nullopt;
  std::lock_guard lock(table->mutex);
  auto it = table->entries.find(window.label());
  if (it == table->entries.end() || it->second.window != window.id()) return std::nullopt;
  return it->second.phase;
}

void wait_change(const framework::AppHandle& app, std::chrono::milliseconds limit) {
  Phases* table = phases(app);
  if (table == nullptr) return;
  std::unique_lock lock(table->mutex);
  table->changed.wait_for(lock, limit);
}

void watch(const framework::Window& window) {
  (void)on_main(window, [](const framework::Window& w) {
    if (phase_of(w)) return true;
    const bool fullscreen = w.is_fullscreen().value_or(false);
    set_phase(w, fullscreen ? Phase::Fullscreen : Phase::Windowed);
    return true;
  });
}

void observe(const framework::Window& window) {
  if (!phase_of(window)) return;
  auto fullscreen = window.is_fullscreen();
  if (!fullscreen) return;
  set_phase(window, *fullscreen ? Phase::Fullscreen : Phase::Windowed);
}

void entered(const framework::Window& window, std::chrono::milliseconds limit, const Waits& waits) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const auto phase = phase_of(window);
    const bool fullscreen = phase ? *phase == Phase::Fullscreen : window.is_fullscreen().value_or(false);
    if (fullscreen) return;
    const auto left = remaining(window, deadline);
    if (left == std::chrono::milliseconds::zero()) return;
    wait_change(window.app(), std::min(left, waits.poll));
  }
}

void leave(const framework::Window& window, std::chrono::milliseconds limit, const Waits& waits) {
  const auto deadline = Clock::now() + limit;
  bool asked = false;
  auto ask = [&] {
    if (!asked) (void)window.set_fullscreen(false);
    asked = true;
  };
  for (;;) {
    const auto phase = phase_of(window);
    if (!phase) {
      auto fullscreen = window.is_fullscreen();
      if (!fullscreen || !*fullscreen) {
        // The flag may turn before the window has its windowed frame back.
        if (asked) std::this_thread::sleep_for(waits.after_ask);
        return;
      }
      ask();
    } else if (*phase == Phase::Windowed) {
      // The windowing layer reports the state before the window manager
      // has given the window its windowed frame back; a frame read or set
      // right away would race with it.
      if (asked) std::this_thread::sleep_for(waits.after_ask);
      return;
    } else if (*phase == Phase::Fullscreen) {
      ask();
    }
    const auto left = remaining(window, deadline);
    if (left == std::chrono::milliseconds::zero()) return;
    wait_change(window.app(), std::min(left, waits.poll));
  }
}

std::optional<double> primary_height(const framework::AppHandle& app) {
  auto monitors = app.monitors();
  if (!monitors || monitors->empty()) return std::nullopt;
  return monitors->front().frame.size.height;
}

// The framework already speaks top-left logical coordinates, so the frame
// is its position and size as they are; the first screen's height only
// tells that a screen exists to place the window on.
std::optional<present::Frame> frame(const framework::Window& window) {
  return on_main(window, [](const framework::Window& w) -> std::optional<present::Frame> {
           if (!primary_height(w.app())) return std::nullopt;
           auto position = w.outer_position();
           auto size = w.inner_size();
           if (!position || !size) return std::nullopt;
           return present::Frame{position->x, position->y, size->width, size->height};
         }).value_or(std::nullopt);
}

void set_frame(const framework::Window& window, const present::Frame& frame) {
  (void)on_main(window, [frame](const framework::Window& w) {
    if (!primary_height(w.app())) return false;
    (void)w.set_position(framework::Position{frame.x, frame.y});
    (void)w.set_size(framework::Size{frame.width, frame.height});
    return true;
  });
}

void bring_to_front(const framework::Window& window) {
  (void)on_main(window, [](const framework::Window& w) {
    (void)w.show();
    (void)w.focus();
    return true;
  });
}

}  // namespace quillora::commands_present::native
