/*
 * Builds one application window around a WebKit view and carries out commands on it. The page sits
 * in a box, content_, which waits in an offscreen window until the first show() moves it into the
 * real one, so a hidden window can still load its page. Close requests, theme and size changes and
 * page loads are reported to backend_.host(), and addresses loaded from here pass through loads_
 * first. shown_once_, offscreen_, destroyed_ and fullscreen_ decide what showing, measuring,
 * destroying and the menu bar do. The code calls GTK directly, so it belongs on the main thread.
 */
#include "framework/gtk/native_window.h"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <utility>

#include "base/json_serde.h"
#include "framework/gtk/bridge_script.h"
#include "framework/gtk/channel_script.h"
#include "framework/gtk/compat.h"
#include "framework/gtk/context_menu.h"
#include "framework/gtk/file_drops.h"
#include "framework/gtk/fullscreen_keys.h"
#include "framework/gtk/gtk_backend.h"
#include "framework/gtk/ipc_wire.h"
#include "framework/gtk/main_thread_ref.h"
#include "framework/gtk/menu_bar.h"
#include "framework/gtk/monitors.h"
#include "framework/gtk/startup_trace.h"
#include "framework/gtk/terminal_keys.h"
#include "framework/gtk/web_requests.h"

namespace quillora::framework::gtk {
namespace {

// Scales channels from 0..255 to GDK's 0..1, so 51 becomes 0.2.
GdkRGBA to_gdk(Rgba color) { return GdkRGBA{color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0}; }

WebKitUserContentManager* new_content_manager(std::string_view secret) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  const std::string script = bridge_script(secret);
  // Injected into the top frame only, so subframes get no bridge, and at document start, so it
  // runs before the page's own scripts.
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  // The manager holds its own reference to the script by now, so this one can go. The manager
  // itself is returned with a reference the caller must adopt.
  webkit_user_script_unref(user_script);
  return manager;
}

}  // namespace

// The order matters: the content manager must exist before the view, the view before the box that
// holds it, and the accelerator group before install_menu(), which starts by removing the old
// group. The first load comes after the signals are connected, so that none of its events is
// missed.
NativeWindow::NativeWindow(GtkBackend& backend, WebKitWebContext* context, WindowId id, const WindowConfig& config,
                           std::string secret)
    : backend_(backend),
      id_(id),
      label_(config.label),
      secret_(std::move(secret)),
      configured_size_(config.inner_size),
      loads_([this](const std::string& url) { return backend_.host().page_navigation(id_, url); }) {
  content_manager_ = GObjectPtr<WebKitUserContentManager>::adopt(new_content_manager(secret_));
  // Connected before the name is registered, so no message can slip past.
  const std::string signal = std::string(compat::kReplySignalPrefix) + std::string(kMessageHandlerName);
  g_signal_connect(content_manager_.get(), signal.c_str(), G_CALLBACK(on_script_message), this);
  compat::register_reply_handler(content_manager_.get(), std::string(kMessageHandlerName).c_str());

  // WebKit takes the context and the content manager only at construction, so both are passed as
  // properties here and cannot be set later.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content_manager_.get(), nullptr));
  // A new widget has a floating reference. Sinking it first gives view_ a reference of its own,
  // beside the one the container takes.
  view_ = GObjectPtr<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(view)));
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  // This own reference also keeps the box, and the page in it, alive while
  // attach_content_to_window() has it out of any container.
  content_ = GObjectPtr<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0))));
  // The view under an overlay: a notice lies over the page's top edge
  // instead of resizing it, which a busy page would have to lay out again.
  overlay_ = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay_), view);
  // Packed from the end, so that install_menu() can later put a menu bar above it with pack_start.
  gtk_box_pack_end(GTK_BOX(content_.get()), overlay_, TRUE, TRUE, 0);
  gtk_widget_show_all(content_.get());

  // GTK owns the first reference to a toplevel and drops it on destroy. The retained one keeps the
  // pointer valid afterwards, until this object goes.
  window_ = GObjectPtr<GtkWidget>::retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* window = GTK_WINDOW(window_.get());
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, int(config.inner_size.width), int(config.inner_size.height));
  if (config.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = int(config.min_inner_size->width);
    hints.min_height = int(config.min_inner_size->height);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_focus_on_map(window, config.focused ? TRUE : FALSE);
  accelerators_ = GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
  gtk_window_add_accel_group(window, accelerators_.get());
  last_size_ = config.inner_size;

  // The handlers on the window, the view and the content manager take `this` as their data, even
  // where they do not use it: the destructor finds them by that pointer. A handler connected with
  // other data would not be removed there.
  g_signal_connect(window_.get(), "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_.get(), "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_.get(), "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_.get(), "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_.get(), "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_.get(), "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_.get(), "key-press-event", G_CALLBACK(on_key_press), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), this);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) -> gboolean { return trim_context_menu(menu) ? TRUE : FALSE; }),
                   this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  // Captures the host and the id rather than `this`, so a drop needs nothing from the window
  // object.
  drops_ = std::make_unique<FileDropTarget>(
      view, [host = &backend_.host(), id = id_](DragDrop drop) { host->window_event(id, std::move(drop)); });

  if (const auto& menu = backend_.menu()) install_menu(&*menu);

  if (config.visible) {
    attach_content_to_window();
  } else {
    // The offscreen window gives the page a toplevel to load and lay out in while the real window
    // stays hidden. It takes its size from the content, hence the size request.
    offscreen_ = gtk_offscreen_window_new();
    gtk_widget_set_size_request(content_.get(), int(config.inner_size.width), int(config.inner_size.height));
    gtk_container_add(GTK_CONTAINER(offscreen_), content_.get());
    gtk_widget_show(offscreen_);
  }

  if (!config.url.empty()) load_natively(config.url);
  if (config.visible) show();
  if (config.focused) focus();
}

NativeWindow::~NativeWindow() {
  // Handlers go first: destroying the widgets below emits signals, and these must not reach an
  // object that is being torn down.
  g_signal_handlers_disconnect_by_data(content_manager_.get(), this);
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  // Still set only if the window was never shown; the offscreen window is a toplevel of its own
  // and does not go with window_.
  if (offscreen_ != nullptr) gtk_widget_destroy(offscreen_);
  if (!destroyed_) gtk_widget_destroy(window_.get());
}

void NativeWindow::attach_content_to_window() {
  if (offscreen_ != nullptr) {
    // Removing the box drops the container's reference; content_ holds another, so the page
    // survives the move.
    gtk_container_remove(GTK_CONTAINER(offscreen_), content_.get());
    gtk_widget_destroy(offscreen_);
    offscreen_ = nullptr;
  }
  // Clears the size set for the offscreen window. Left in place, it would act as a minimum and
  // keep the user from making the real window smaller.
  gtk_widget_set_size_request(content_.get(), -1, -1);
  gtk_container_add(GTK_CONTAINER(window_.get()), content_.get());
  repaint_after_move();
}

void NativeWindow::repaint_after_move() {
  // Moving the view into another toplevel drops the frame WebKit drew
  // there, and a page that changes nothing after its load (the start
  // screen) never sends another: the window stays blank. A change of the
  // view's background makes the page paint again; the second change puts
  // the colour back.
  auto* view = WEBKIT_WEB_VIEW(view_.get());
  GdkRGBA colour;
  webkit_web_view_get_background_color(view, &colour);
  GdkRGBA nudged = colour;
  // Steps away from the nearer end, so the value stays within 0..1 and does differ: white goes
  // from 1.0 to 0.99, black from 0 to 0.01.
  nudged.red = colour.red > 0.5 ? colour.red - 0.01 : colour.red + 0.01;
  webkit_web_view_set_background_color(view, &nudged);
  webkit_web_view_set_background_color(view, &colour);
}

void NativeWindow::request_close() {
  if (destroyed_) return;
  // The host decides: false leaves the window open. destroy() is the way that does not ask.
  if (backend_.host().close_requested(id_)) destroy();
}

void NativeWindow::destroy() {
  if (destroyed_) return;
  gtk_widget_destroy(window_.get());
}

// The first call does the one-time work, moving the content in and watching for the first drawing;
// later calls only make the window visible again. shown_once_ stays set after hide(), so the
// content is not moved twice.
void NativeWindow::show() {
  if (!shown_once_) {
    shown_once_ = true;
    if (offscreen_ != nullptr) attach_content_to_window();
    trace_startup("window-shown", label_);
    // Connected after the default handler, so it runs once the view has drawn.
    g_signal_connect_after(view_.get(), "draw", G_CALLBACK(on_first_draw), this);
  }
  gtk_widget_show(window_.get());
}

void NativeWindow::hide() { gtk_widget_hide(window_.get()); }

void NativeWindow::focus() {
  // Presenting maps the window: its content must be in it by then.
  if (!shown_once_) show();
  gtk_window_present(window());
  // Puts the keyboard in the page rather than on another widget of the window, such as the menu
  // bar.
  gtk_widget_grab_focus(view_.get());
}

void NativeWindow::unminimize() { gtk_window_deiconify(window()); }

void NativeWindow::set_title(const std::string& title) { gtk_window_set_title(window(), title.c_str()); }

// The bar is built at the first text and then reused. No text hides it, or does nothing if there
// was never a notice; an empty string is still a text and shows an empty bar.
void NativeWindow::set_notice(const std::optional<std::string>& text) {
  if (!text) {
    if (notice_ != nullptr) gtk_widget_hide(notice_);
    return;
  }
  if (notice_ == nullptr) {
    notice_ = gtk_info_bar_new();
    gtk_info_bar_set_message_type(GTK_INFO_BAR(notice_), GTK_MESSAGE_INFO);
    gtk_info_bar_set_show_close_button(GTK_INFO_BAR(notice_), TRUE);
    // Closing only hides the bar, so the next set_notice() can show it again. No `this` is needed,
    // and so none is passed.
    g_signal_connect(notice_, "response", G_CALLBACK(+[](GtkInfoBar* bar, gint, gpointer) {
                       gtk_widget_hide(GTK_WIDGET(bar));
                     }),
                     nullptr);
    notice_label_ = gtk_label_new(nullptr);
    gtk_label_set_line_wrap(GTK_LABEL(notice_label_), TRUE);
    gtk_label_set_xalign(GTK_LABEL(notice_label_), 0);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(notice_))), notice_label_);
    // Showing the bar later does not show its children, so the label is shown here, once.
    gtk_widget_show(notice_label_);
    // By default an overlay child fills the whole area and would cover the page; this keeps the
    // bar at its own height along the top.
    gtk_widget_set_valign(notice_, GTK_ALIGN_START);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), notice_);
  }
  gtk_label_set_text(GTK_LABEL(notice_label_), text->c_str());
  gtk_widget_show(notice_);
}

void NativeWindow::set_theme(std::optional<Theme> theme) {
  const Theme before = this->theme();
  theme_override_ = theme;
  // Compares the theme in effect, not the override: choosing explicitly what the system already
  // uses, or clearing such an override, raises no event.
  if (this->theme() != before) backend_.host().window_event(id_, ThemeChanged{this->theme()});
}

Theme NativeWindow::theme() const { return theme_override_.value_or(backend_.system_theme()); }

void NativeWindow::set_background_color(Rgba color) {
  // The provider is added once and reloaded at each change, which replaces the earlier rule
  // instead of piling up new ones. It sits on this window's style context alone, so other windows
  // keep their colour.
  if (!background_css_) {
    background_css_ = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_.get()),
                                   GTK_STYLE_PROVIDER(background_css_.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  // CSS takes the colour channels as 0..255 but alpha as 0..1, so an alpha of 128 is written as
  // 0.5020.
  const std::string css = fmt::format("window {{ background-color: rgba({}, {}, {}, {:.4f}); }}", color.r, color.g,
                                      color.b, color.a / 255.0);
  gtk_css_provider_load_from_data(background_css_.get(), css.c_str(), -1, nullptr);
}

void NativeWindow::set_webview_background_color(Rgba color) {
  const GdkRGBA rgba = to_gdk(color);
  webkit_web_view_set_background_color(view(), &rgba);
}

// This is only a request to the window manager; fullscreen_ is not changed here.
void NativeWindow::set_fullscreen(bool fullscreen) {
  if (fullscreen) {
    gtk_window_fullscreen(window());
  } else {
    gtk_window_unfullscreen(window());
  }
}

std::expected<void, std::string> NativeWindow::fullscreen_on(Rect area) {
  // The centre of the area picks the monitor: an area at 1920,0 of 1920 by 1080 asks for the point
  // 2880,540. If no monitor holds that point, the window is left as it is and the caller gets the
  // error.
  const auto index = monitor_index_at(gtk_widget_get_display(window_.get()),
                                      Position{area.position.x + area.size.width / 2,
                                               area.position.y + area.size.height / 2});
  if (!index) return std::unexpected(std::string("no monitor at the requested place"));
  gtk_window_fullscreen_on_monitor(window(), gtk_window_get_screen(window()), *index);
  return {};
}

bool NativeWindow::is_visible() const { return shown_once_ && gtk_widget_get_visible(window_.get()); }

bool NativeWindow::is_focused() const { return gtk_window_is_active(window()) != FALSE; }

Position NativeWindow::outer_position() const {
  int x = 0;
  int y = 0;
  gtk_window_get_position(window(), &x, &y);
  return Position{double(x), double(y)};
}

void NativeWindow::set_position(Position position) { gtk_window_move(window(), int(position.x), int(position.y)); }

Size NativeWindow::inner_size() const {
  // Until the first show() the size that counts is the one asked for, by the configuration or by
  // set_size().
  if (!shown_once_) return configured_size_;
  int width = 0;
  int height = 0;
  gtk_window_get_size(window(), &width, &height);
  return Size{double(width), double(height)};
}

void NativeWindow::set_size(Size size) {
  // Kept for inner_size(), which answers from it while the window has not been shown.
  configured_size_ = size;
  if (offscreen_ != nullptr) {
    // A page waiting offscreen is laid out at the new size too, so it need not change when the
    // window appears.
    gtk_widget_set_size_request(content_.get(), int(size.width), int(size.height));
  }
  gtk_window_set_default_size(window(), int(size.width), int(size.height));
  gtk_window_resize(window(), int(size.width), int(size.height));
}

std::optional<Monitor> NativeWindow::current_monitor() const {
  // Null until the window is realized; monitor_for() then goes by the position instead.
  GdkWindow* native = gtk_widget_get_window(window_.get());
  return monitor_for(gtk_widget_get_display(window_.get()), native, outer_position());
}

std::expected<void, std::string> NativeWindow::navigate(const std::string& url) {
  if (url.empty()) return std::unexpected(std::string("cannot navigate to an empty address"));
  load_natively(url);
  return {};
}

void NativeWindow::load_natively(const std::string& url) {
  // loads_ hears of the address before WebKit does, so it is prepared when the signals of this
  // load arrive. The configured first address and navigate() both come through here.
  loads_.native_load(url);
  webkit_web_view_load_uri(view(), url.c_str());
}

void NativeWindow::apply(const PageLoads::Step& step) {
  // A step may ask for both; the load is stopped before the host hears the report.
  if (step.stop) webkit_web_view_stop_loading(view());
  if (step.report) backend_.host().page_load(id_, *step.report);
}

void NativeWindow::eval(const std::string& script) { compat::evaluate_detached(view(), script.c_str()); }

std::string NativeWindow::current_url() const {
  // The committed address comes first, because WebKit's own can already name a page that is still
  // loading. WebKit's serves before any commit, and is null before any load, which gives an empty
  // string.
  if (!loads_.committed_url().empty()) return loads_.committed_url();
  const char* uri = webkit_web_view_get_uri(view());
  return uri != nullptr ? uri : "";
}

void NativeWindow::start_dragging() {
  // A copy of the event being handled, or null outside of one. The window manager needs its
  // button, root position and time to take over the pointer; without an event the defaults below
  // stand: button 1, position 0,0 and the current time.
  GdkEvent* event = gtk_get_current_event();
  gint button = 1;
  gdouble x = 0;
  gdouble y = 0;
  guint32 time = GDK_CURRENT_TIME;
  if (event != nullptr) {
    guint event_button = 0;
    // An event that carries no button, such as a motion, leaves it at 1.
    if (gdk_event_get_button(event, &event_button)) button = gint(event_button);
    gdk_event_get_root_coords(event, &x, &y);
    time = gdk_event_get_time(event);
    gdk_event_free(event);
  }
  gtk_window_begin_move_drag(window(), button, gint(x), gint(y), time);
}

void NativeWindow::toggle_maximize() {
  if (gtk_window_is_maximized(window())) {
    gtk_window_unmaximize(window());
  } else {
    gtk_window_maximize(window());
  }
}

// Replaces the whole menu bar; null just removes it. The content box and accelerators_ must exist
// already.
void NativeWindow::install_menu(const MenuBar* menu) {
  if (menu_bar_ != nullptr) {
    gtk_widget_destroy(menu_bar_);
    menu_bar_ = nullptr;
  }
  // A fresh group: the old bar's shortcuts must not outlive it.
  gtk_window_remove_accel_group(window(), accelerators_.get());
  accelerators_ = GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
  gtk_window_add_accel_group(window(), accelerators_.get());
  if (menu == nullptr) return;
  // The bar keeps copies of these callbacks, which hold the host, the backend and the id but not
  // this object.
  MenuActions actions{
      .item = [host = &backend_.host()](const std::string& id) { host->menu_selected(id); },
      .predefined = [backend = &backend_, id = id_](PredefinedItem kind) { backend->run_predefined(id, kind); },
  };
  menu_bar_ = build_menu_bar(*menu, accelerators_.get(), actions);
  gtk_box_pack_start(GTK_BOX(content_.get()), menu_bar_, FALSE, FALSE, 0);
  // build_menu_bar() returns a visible bar, so one installed during fullscreen has to be hidden
  // again.
  gtk_widget_set_visible(menu_bar_, !fullscreen_);
}

void NativeWindow::run_predefined(PredefinedItem kind) {
  switch (kind) {
    // Goes through request_close(), so the host can refuse, just as it can for other close
    // requests.
    case PredefinedItem::CloseWindow: request_close(); return;
    case PredefinedItem::Undo: webkit_web_view_execute_editing_command(view(), WEBKIT_EDITING_COMMAND_UNDO); return;
    case PredefinedItem::Redo: webkit_web_view_execute_editing_command(view(), WEBKIT_EDITING_COMMAND_REDO); return;
    case PredefinedItem::Cut: webkit_web_view_execute_editing_command(view(), WEBKIT_EDITING_COMMAND_CUT); return;
    case PredefinedItem::Copy: webkit_web_view_execute_editing_command(view(), WEBKIT_EDITING_COMMAND_COPY); return;
    case PredefinedItem::Paste: webkit_web_view_execute_editing_command(view(), WEBKIT_EDITING_COMMAND_PASTE); return;
    case PredefinedItem::SelectAll:
      webkit_web_view_execute_editing_command(view(), WEBKIT_EDITING_COMMAND_SELECT_ALL);
      return;
    // Toggles from the state last recorded in fullscreen_, not from a fresh query of the window.
    case PredefinedItem::Fullscreen: set_fullscreen(!fullscreen_); return;
    case PredefinedItem::Minimize: gtk_window_iconify(window()); return;
    case PredefinedItem::Zoom: toggle_maximize(); return;
    default: return;  // application-wide kinds are the backend's
  }
}

void NativeWindow::report_size() {
  const Size size = inner_size();
  // Stored before the host is told, so last_size_ is up to date if the host calls back into this
  // window.
  last_size_ = size;
  backend_.host().window_event(id_, Resized{size});
}

}  // namespace quillora::framework::gtk
