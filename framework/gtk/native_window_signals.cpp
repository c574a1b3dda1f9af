#include <cstdio>
#include <string>

#include "framework/gtk/fullscreen_keys.h"
#include "framework/gtk/gtk_backend.h"
#include "framework/gtk/menu_bar.h"
#include "framework/gtk/native_window.h"
#include "framework/gtk/startup_trace.h"
#include "framework/gtk/terminal_keys.h"

// What GTK and WebKit tell a window: its state, keys, buttons and page loads.
namespace quillora::framework::gtk {
namespace {

constexpr guint kBackButton = 8;
constexpr guint kForwardButton = 9;

}  // namespace

gboolean NativeWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<NativeWindow*>(self)->request_close();
  // Never let GTK destroy the window itself: request_close has destroyed it
  // already when the close was allowed.
  return TRUE;
}

void NativeWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  if (window->destroyed_) return;
  window->destroyed_ = true;
  window->backend_.window_gone(window->id_);
}

gboolean NativeWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  const auto state = event->new_window_state;
  window->minimized_ = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  window->maximized_ = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  const bool fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (fullscreen != window->fullscreen_) {
    window->fullscreen_ = fullscreen;
    if (window->menu_bar_ != nullptr) gtk_widget_set_visible(window->menu_bar_, !fullscreen);
    // The size event may have come before the state changed: report again
    // so whoever asks "fullscreen?" on a resize sees the new state.
    window->report_size();
  }
  return FALSE;
}

gboolean NativeWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  // Straight to the web view: neither the menu's shortcuts, nor its
  // mnemonics (Alt+F is a shell's "forward a word"), nor F10 see the key.
  // A key the page leaves unhandled comes back here and ends with this.
  if (window->keys_to_page_ && page_takes_key(*event)) {
    (void)gtk_window_propagate_key_event(window->window(), event);
    return TRUE;
  }
  switch (fullscreen_key(*event, window->fullscreen_)) {
    case FullscreenKey::kLeave: window->set_fullscreen(false); return TRUE;
    case FullscreenKey::kToggle: window->set_fullscreen(!window->fullscreen_); return TRUE;
    case FullscreenKey::kNone: break;
  }
  // With the menu bar shown, GTK fires its shortcuts itself.
  if (!window->fullscreen_) return FALSE;
  return activate_hidden_menu_shortcut(window->accelerators_.get(), *event) ? TRUE : FALSE;
}

gboolean NativeWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  const Size size{double(event->width), double(event->height)};
  const Position position{double(event->x), double(event->y)};
  if (size != window->last_size_) {
    window->last_size_ = size;
    window->backend_.host().window_event(window->id_, Resized{size});
  }
  if (position != window->last_position_) {
    window->last_position_ = position;
    window->backend_.host().window_event(window->id_, Moved{position});
  }
  return FALSE;
}

gboolean NativeWindow::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  window->backend_.host().window_event(window->id_, Focused{true});
  return FALSE;
}

gboolean NativeWindow::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  window->backend_.host().window_event(window->id_, Focused{false});
  return FALSE;
}

void NativeWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  const char* uri = webkit_web_view_get_uri(view);
  const std::string url = uri != nullptr ? uri : "";
  PageLoads& loads = window->loads_;
  if (!window->shown_once_ && (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED)) {
    trace_startup(event == WEBKIT_LOAD_COMMITTED ? "page-committed" : "page-finished", window->label_ + " " + url);
  }
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      // The page that held the keys is going.
      window->keys_to_page_ = false;
      window->apply(loads.started(url));
      break;
    case WEBKIT_LOAD_REDIRECTED: window->apply(loads.redirected(url)); break;
    case WEBKIT_LOAD_COMMITTED: window->apply(loads.committed(url)); break;
    case WEBKIT_LOAD_FINISHED: window->apply(loads.finished(url)); break;
  }
}

void NativeWindow::on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  if (const char* uri = webkit_web_view_get_uri(view)) window->apply(window->loads_.address_changed(uri));
}

gboolean NativeWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
  auto* window = static_cast<NativeWindow*>(self);
  const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response_decision));
  const PageLoads::Step step = window->loads_.responded(uri != nullptr ? uri : "");
  if (step.report) window->backend_.host().page_load(window->id_, *step.report);
  if (!step.stop) return FALSE;  // WebKit's own handling: show it, or not
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean NativeWindow::on_button(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  if (event->button != kBackButton && event->button != kForwardButton) return FALSE;
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) {
    // Double and triple presses follow presses the handler has seen.
    return window->backend_.has_side_button_handler() ? TRUE : FALSE;
  }
  const SideButton button = event->button == kBackButton ? SideButton::Back : SideButton::Forward;
  return window->backend_.side_button(window->label_, button, event->type == GDK_BUTTON_PRESS) ? TRUE : FALSE;
}

GtkWidget* NativeWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  // Pages never open windows of their own; the application builds them.
  return nullptr;
}

gboolean NativeWindow::on_first_draw(GtkWidget* view, cairo_t*, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  trace_startup("window-drawn", window->label_);
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_first_draw), self);
  return FALSE;
}

void NativeWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  std::fprintf(stderr, "web view of window %s: web process ended (%d)\n", window->label_.c_str(), int(reason));
  window->backend_.host().window_event(window->id_, WebProcessEnded{});
}

}  // namespace quillora::framework::gtk
