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
#include "framework/gtk/weak_object.h"
#include "framework/gtk/web_requests.h"

namespace quillora::framework::gtk {
namespace {

constexpr guint kBackButton = 8;
constexpr guint kForwardButton = 9;

GdkRGBA to_gdk(Rgba color) { return GdkRGBA{color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0}; }

using ReplyRef = MainThreadRef<WebKitScriptMessageReply, webkit_script_message_reply_ref,
                               webkit_script_message_reply_unref>;
using SchemeRequestRef =
    MainThreadRef<WebKitURISchemeRequest, gobject_ref<WebKitURISchemeRequest>, gobject_unref<WebKitURISchemeRequest>>;

WebKitUserContentManager* new_content_manager(std::string_view secret) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  const std::string script = bridge_script(secret);
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);
  return manager;
}

}  // namespace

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

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content_manager_.get(), nullptr));
  view_ = GObjectPtr<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(view)));
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  content_ = GObjectPtr<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0))));
  gtk_box_pack_end(GTK_BOX(content_.get()), view, TRUE, TRUE, 0);
  gtk_widget_show_all(content_.get());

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
  drops_ = std::make_unique<FileDropTarget>(
      view, [host = &backend_.host(), id = id_](DragDrop drop) { host->window_event(id, std::move(drop)); });

  if (const auto& menu = backend_.menu()) install_menu(&*menu);

  if (config.visible) {
    attach_content_to_window();
  } else {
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
  g_signal_handlers_disconnect_by_data(content_manager_.get(), this);
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  if (offscreen_ != nullptr) gtk_widget_destroy(offscreen_);
  if (!destroyed_) gtk_widget_destroy(window_.get());
}

void NativeWindow::attach_content_to_window() {
  if (offscreen_ != nullptr) {
    gtk_container_remove(GTK_CONTAINER(offscreen_), content_.get());
    gtk_widget_destroy(offscreen_);
    offscreen_ = nullptr;
  }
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
  nudged.red = colour.red > 0.5 ? colour.red - 0.01 : colour.red + 0.01;
  webkit_web_view_set_background_color(view, &nudged);
  webkit_web_view_set_background_color(view, &colour);
}

void NativeWindow::request_close() {
  if (destroyed_) return;
  if (backend_.host().close_requested(id_)) destroy();
}

void NativeWindow::destroy() {
  if (destroyed_) return;
  gtk_widget_destroy(window_.get());
}

void NativeWindow::show() {
  if (!shown_once_) {
    shown_once_ = true;
    if (offscreen_ != nullptr) attach_content_to_window();
    trace_startup("window-shown", label_);
    g_signal_connect_after(view_.get(), "draw", G_CALLBACK(on_first_draw), this);
  }
  gtk_widget_show(window_.get());
}

void NativeWindow::hide() { gtk_widget_hide(window_.get()); }

void NativeWindow::focus() {
  // Presenting maps the window: its content must be in it by then.
  if (!shown_once_) show();
  gtk_window_present(window());
  gtk_widget_grab_focus(view_.get());
}

void NativeWindow::unminimize() { gtk_window_deiconify(window()); }

void NativeWindow::set_title(const std::string& title) { gtk_window_set_title(window(), title.c_str()); }

void NativeWindow::set_theme(std::optional<Theme> theme) {
  const Theme before = this->theme();
  theme_override_ = theme;
  if (this->theme() != before) backend_.host().window_event(id_, ThemeChanged{this->theme()});
}

Theme NativeWindow::theme() const { return theme_override_.value_or(backend_.system_theme()); }

void NativeWindow::set_background_color(Rgba color) {
  if (!background_css_) {
    background_css_ = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_.get()),
                                   GTK_STYLE_PROVIDER(background_css_.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  const std::string css = fmt::format("window {{ background-color: rgba({}, {}, {}, {:.4f}); }}", color.r, color.g,
                                      color.b, color.a / 255.0);
  gtk_css_provider_load_from_data(background_css_.get(), css.c_str(), -1, nullptr);
}

void NativeWindow::set_webview_background_color(Rgba color) {
  const GdkRGBA rgba = to_gdk(color);
  webkit_web_view_set_background_color(view(), &rgba);
}

void NativeWindow::set_fullscreen(bool fullscreen) {
  if (fullscreen) {
    gtk_window_fullscreen(window());
  } else {
    gtk_window_unfullscreen(window());
  }
}

std::expected<void, std::string> NativeWindow::fullscreen_on(Rect area) {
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
  if (!shown_once_) return configured_size_;
  int width = 0;
  int height = 0;
  gtk_window_get_size(window(), &width, &height);
  return Size{double(width), double(height)};
}

void NativeWindow::set_size(Size size) {
  configured_size_ = size;
  if (offscreen_ != nullptr) {
    gtk_widget_set_size_request(content_.get(), int(size.width), int(size.height));
  }
  gtk_window_set_default_size(window(), int(size.width), int(size.height));
  gtk_window_resize(window(), int(size.width), int(size.height));
}

std::optional<Monitor> NativeWindow::current_monitor() const {
  GdkWindow* native = gtk_widget_get_window(window_.get());
  return monitor_for(gtk_widget_get_display(window_.get()), native, outer_position());
}

std::expected<void, std::string> NativeWindow::navigate(const std::string& url) {
  if (url.empty()) return std::unexpected(std::string("cannot navigate to an empty address"));
  load_natively(url);
  return {};
}

void NativeWindow::load_natively(const std::string& url) {
  loads_.native_load(url);
  webkit_web_view_load_uri(view(), url.c_str());
}

void NativeWindow::apply(const PageLoads::Step& step) {
  if (step.stop) webkit_web_view_stop_loading(view());
  if (step.report) backend_.host().page_load(id_, *step.report);
}

void NativeWindow::eval(const std::string& script) { compat::evaluate_detached(view(), script.c_str()); }

std::string NativeWindow::current_url() const {
  if (!loads_.committed_url().empty()) return loads_.committed_url();
  const char* uri = webkit_web_view_get_uri(view());
  return uri != nullptr ? uri : "";
}

void NativeWindow::start_dragging() {
  GdkEvent* event = gtk_get_current_event();
  gint button = 1;
  gdouble x = 0;
  gdouble y = 0;
  guint32 time = GDK_CURRENT_TIME;
  if (event != nullptr) {
    guint event_button = 0;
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

void NativeWindow::send_channel_messages(const std::string& channel_id,
                                         std::span<const ChannelMessage> messages,
                                         std::function<void()> settled) {
  struct Pending {
    GtkBackend* backend;
    WindowId window;
    std::string channel;
    std::function<void()> settled;
  };
  const std::string script = channel_delivery_script(channel_id, messages);
  auto* pending = new Pending{&backend_, id_, channel_id, std::move(settled)};
  compat::evaluate(
      view(), script.c_str(),
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* raw_error = nullptr;
        GObjectPtr<JSCValue> value = GObjectPtr<JSCValue>::adopt(compat::evaluate_finish(source, result, &raw_error));
        GErrorPtr error(raw_error);
        const bool delivered = value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get());
        // The view outlives its window object only while WebKit finishes
        // this call; the backend checks that the window still exists.
        if (!delivered) pending->backend->channel_gone(pending->window, pending->channel);
        if (pending->settled) pending->settled();
      },
      pending);
}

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
  MenuActions actions{
      .item = [host = &backend_.host()](const std::string& id) { host->menu_selected(id); },
      .predefined = [backend = &backend_, id = id_](PredefinedItem kind) { backend->run_predefined(id, kind); },
  };
  menu_bar_ = build_menu_bar(*menu, accelerators_.get(), actions);
  gtk_box_pack_start(GTK_BOX(content_.get()), menu_bar_, FALSE, FALSE, 0);
  gtk_widget_set_visible(menu_bar_, !fullscreen_);
}

void NativeWindow::run_predefined(PredefinedItem kind) {
  switch (kind) {
    case PredefinedItem::CloseWindow: request_close(); return;
    case PredefinedItem::Undo: webkit_web_view_execute_editing_command(view(), WEBKIT_EDITING_COMMAND_UNDO); return;
    case PredefinedItem::Redo: webkit_web_view_execute_editing_command(view(), WEBKIT_EDITING_COMMAND_REDO); return;
    case PredefinedItem::Cut: webkit_web_view_execute_editing_command(view(), WEBKIT_EDITING_COMMAND_CUT); return;
    case PredefinedItem::Copy: webkit_web_view_execute_editing_command(view(), WEBKIT_EDITING_COMMAND_COPY); return;
    case PredefinedItem::Paste: webkit_web_view_execute_editing_command(view(), WEBKIT_EDITING_COMMAND_PASTE); return;
    case PredefinedItem::SelectAll:
      webkit_web_view_execute_editing_command(view(), WEBKIT_EDITING_COMMAND_SELECT_ALL);
      return;
    case PredefinedItem::Fullscreen: set_fullscreen(!fullscreen_); return;
    case PredefinedItem::Minimize: gtk_window_iconify(window()); return;
    case PredefinedItem::Zoom: toggle_maximize(); return;
    default: return;  // application-wide kinds are the backend's
  }
}

Origin NativeWindow::origin() const { return origin_for_url(current_url()); }

void NativeWindow::posted_message(JSCValue* value, WebKitScriptMessageReply* raw_reply) {
  // Only the reply is kept past this handler, and the context WebKit made
  // the message's value in only weakly: WebKit lets that context go after
  // some idle seconds, and a closure that kept it would hold its last
  // reference then, and tear a JavaScript VM down in the middle of an answer.
  auto reply = std::make_shared<ReplyRef>(backend_.main_thread(), raw_reply);
  auto context = std::make_shared<WeakObject<JSCContext>>(jsc_value_get_context(value));
  auto settle = [reply, context, backend = &backend_, alive = backend_.alive()](const PreparedAnswer& prepared) {
    if (alive.expired()) return;  // the backend, and every page with it, is gone
    backend->return_reply(reply->get(), context->get(), answer_text(prepared));
  };
  auto answer = [settle](IpcAnswer refused) { settle(PreparedAnswer{std::move(refused), {}}); };
  if (!jsc_value_is_string(value)) {
    answer(IpcAnswer{false, "malformed IPC message: not a string"});
    return;
  }
  GCharPtr text(jsc_value_to_string(value));
  // Before anything else: a frame without the secret gets nothing, nor
  // does a page the window did not mean to follow.
  auto sealed = unseal_posted(text.get(), loads_.foreign_page() ? std::string_view() : secret_);
  if (!sealed) {
    answer(IpcAnswer{false, sealed.error()});
    return;
  }
  auto message = parse_posted_message(*sealed);
  if (!message) {
    answer(IpcAnswer{false, message.error()});
    return;
  }
  if (auto* removed = std::get_if<ChannelRemoved>(&*message)) {
    answer(IpcAnswer{true, nullptr});
    backend_.host().channel_dropped(id_, std::move(removed->id));
    return;
  }
  auto& call = std::get<PostedCall>(*message);
  // The name comes from the page: quoted short, however long it was sent.
  if (!shown_once_) trace_startup("call", label_ + " " + base::clipped(call.command));
  backend_.host().ipc_call(IpcCall{
      .command = std::move(call.command),
      .window = id_,
      .origin = origin(),
      .payload = std::move(call.payload),
      .headers = std::move(call.headers),
      .reply = std::move(settle),
  });
}

void NativeWindow::raw_call(WebKitURISchemeRequest* request) {
  const std::string page_origin = origin_of_page(current_url());
  auto read = read_raw_call(request, current_url(), loads_.foreign_page() ? std::string_view() : secret_);
  if (!read) {
    finish_raw_call(request, page_origin, PreparedAnswer{IpcAnswer{false, read.error()}, {}});
    return;
  }
  auto held = std::make_shared<SchemeRequestRef>(backend_.main_thread(), request);
  backend_.host().ipc_call(IpcCall{
      .command = std::move(read->command),
      .window = id_,
      .origin = origin(),
      .payload = std::move(read->body),
      .headers = std::move(read->headers),
      .reply = [held, page_origin](const PreparedAnswer& answer) { finish_raw_call(held->get(), page_origin, answer); },
  });
}

void NativeWindow::preflight(WebKitURISchemeRequest* request) { finish_preflight(request, origin_of_page(current_url())); }

void NativeWindow::report_size() {
  const Size size = inner_size();
  last_size_ = size;
  backend_.host().window_event(id_, Resized{size});
}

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

gboolean NativeWindow::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                         gpointer self) {
  static_cast<NativeWindow*>(self)->posted_message(value, reply);
  return TRUE;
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
}

}  // namespace quillora::framework::gtk
