#include "tests/e2e/driver/lifecycle.h"

#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "base/json.h"
#include "tests/support/patience.h"

namespace quillora::e2e {
namespace {

using nlohmann::json;

// How long a held close waits for the page's word that it saw "pagehide";
// a guard, so that a page that never says still ends the run.
constexpr auto kCloseBound = test::kPatience;
constexpr const char* kPagehide = "window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false }))";

std::string host_command(const std::string& command) {
  return fmt::format("window.dispatchEvent(new CustomEvent('vexa-host-command', {{ detail: {} }}))",
                     base::dump_lossy(json(command)));
}

GtkWidget* find_web_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
    found = find_web_view(GTK_WIDGET(child->data));
  }
  g_list_free(children);
  return found;
}

// Sends a press or release of mouse button `button` to the web view, as X
// would deliver it.
void send_button(GtkWidget* view, guint button, bool press) {
  GdkEvent* event = gdk_event_new(press ? GDK_BUTTON_PRESS : GDK_BUTTON_RELEASE);
  event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  event->button.x = 20;
  event->button.y = 20;
  event->button.button = button;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
  gdk_event_set_device(event, gdk_seat_get_pointer(seat));
  gtk_widget_event(view, event);
  gdk_event_free(event);
}

// Tells the window that the window manager changed its state, as X would.
void send_window_state(GtkWidget* window, GdkWindowState state, GdkWindowState changed) {
  GdkEvent* event = gdk_event_new(GDK_WINDOW_STATE);
  event->window_state.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->window_state.send_event = TRUE;
  event->window_state.changed_mask = changed;
  event->window_state.new_window_state = state;
  gtk_widget_event(window, event);
  gdk_event_free(event);
}

// The first close request, held back until the page has handled
// "pagehide".
class HeldClose {
 public:
  void hold(const framework::Window& window) {
    std::lock_guard lock(mutex_);
    window_ = window;
  }
  // Closes the held window, once.
  void release() {
    std::optional<framework::Window> window;
    {
      std::lock_guard lock(mutex_);
      window.swap(window_);
    }
    if (window) (void)window->close();
  }

 private:
  std::mutex mutex_;
  std::optional<framework::Window> window_;
};

}  // namespace

void Lifecycle::page_load(const framework::Window& window, const framework::PageLoadEvent& event) const {
  append_record(results,
                {{"event", event.phase == framework::PageLoadPhase::Started ? "load-started" : "load-finished"},
                 {"url", event.url},
                 {"currentUrl", window.current_url().value_or("")}});
}

void Lifecycle::install(framework::AppBuilder& builder, DispatcherOptions& dispatcher) const {
  const auto record = [results = results](json entry) { append_record(results, entry); };

  backend->set_side_button_handler(
      [app = app, record](std::string_view label, framework::gtk::SideButton button, bool pressed) {
        const char* name = button == framework::gtk::SideButton::Back ? "back" : "forward";
        record({{"event", "side-button"}, {"label", label}, {"button", name}, {"pressed", pressed}});
        if (pressed) {
          if (auto window = app->window(label)) {
            (void)window->eval(
                host_command(button == framework::gtk::SideButton::Back ? "navigate-back" : "navigate-forward"));
          }
        }
        return true;  // kept from the web view, press and release alike
      });

  auto held_close = std::make_shared<HeldClose>();
  builder.on_window_event(
      [record, held_close, held = std::make_shared<bool>(false)](const framework::Window& window,
                                                                framework::WindowEvent& event) {
        if (auto* close = std::get_if<framework::CloseRequested>(&event)) {
          if (!*held) {
            *held = true;
            close->prevent_close();
            held_close->hold(window);
            (void)window.eval(kPagehide);
            std::thread([held_close] {
              std::this_thread::sleep_for(kCloseBound);
              held_close->release();
            }).detach();
          }
          record({{"event", "close-requested"}, {"prevented", close->prevented}});
        } else if (std::holds_alternative<framework::Destroyed>(event)) {
          record({{"event", "destroyed"}, {"label", window.label()}, {"alive", window.is_alive()}});
          window.app().exit(0);
        } else if (std::holds_alternative<framework::Resized>(event)) {
          // As the shell does: tell the page after every resize whether its
          // window is fullscreen.
          const bool fullscreen = window.is_fullscreen().value_or(false);
          (void)window.eval(fmt::format(
              "window.dispatchEvent(new CustomEvent('vexa-host-fullscreen', {{ detail: {} }}))", fullscreen));
          record({{"event", "resized"}, {"fullscreen", fullscreen}});
        } else if (auto* theme = std::get_if<framework::ThemeChanged>(&event)) {
          const auto name = [](framework::Theme value) { return value == framework::Theme::Dark ? "dark" : "light"; };
          record({{"event", "theme"},
                  {"theme", name(theme->theme)},
                  {"query", name(window.theme().value_or(framework::Theme::Light))}});
        } else if (auto* focused = std::get_if<framework::Focused>(&event)) {
          record({{"event", "focused"}, {"focused", focused->focused}});
        }
      });

  dispatcher.on_ready = [backend = backend](const framework::Window& window) {
    backend->main_thread().post([backend, label = window.label()] {
      GtkWindow* gtk_window = backend->gtk_window(label);
      GtkWidget* view = gtk_window != nullptr ? find_web_view(GTK_WIDGET(gtk_window)) : nullptr;
      if (view == nullptr) return;
      send_button(view, 8, true);
      send_button(view, 8, false);
      // The desktop switches to a dark appearance.
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
      // Into fullscreen and out again. Without a window manager under Xvfb
      // nobody answers a fullscreen request, so the answer is played here.
      send_window_state(GTK_WIDGET(gtk_window), GDK_WINDOW_STATE_FULLSCREEN, GDK_WINDOW_STATE_FULLSCREEN);
      send_window_state(GTK_WIDGET(gtk_window), GdkWindowState(0), GDK_WINDOW_STATE_FULLSCREEN);
    });
  };
  dispatcher.on_report = [backend = backend, held_close](const framework::Window& window, const json& report) {
    if (!report.is_object()) return;
    if (report.value("event", "") == "pagehide-seen") held_close->release();
    if (!report.value("closeNow", false)) return;
    backend->main_thread().post([backend, label = window.label()] {
      // The title bar's close button: a delete event from the window system.
      if (GtkWindow* gtk_window = backend->gtk_window(label)) gtk_window_close(gtk_window);
    });
  };
}

}  // namespace quillora::e2e
