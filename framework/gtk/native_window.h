#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "framework/core/backend.h"
#include "framework/gtk/gobject_ptr.h"
#include "framework/gtk/page_loads.h"

namespace quillora::framework::gtk {

class GtkBackend;
class FileDropTarget;

// One framework window: a GtkWindow holding a menu bar and one web view.
//
// A window built hidden keeps its content in an offscreen window until it is
// first shown: WebKit only runs animation frames for a mapped view, and a
// page that reports ready from an animation frame must be able to do so
// while its window is still hidden.
class NativeWindow {
 public:
  // `secret` is the view's own (see ipc_wire.h); only its bridge holds it.
  NativeWindow(GtkBackend& backend, WebKitWebContext* context, WindowId id, const WindowConfig& config,
               std::string secret);
  ~NativeWindow();
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  [[nodiscard]] WindowId id() const { return id_; }
  [[nodiscard]] const std::string& label() const { return label_; }
  [[nodiscard]] GtkWindow* window() const { return GTK_WINDOW(window_.get()); }
  [[nodiscard]] WebKitWebView* view() const { return WEBKIT_WEB_VIEW(view_.get()); }

  // Asks to close: the core decides, then the window is destroyed or stays.
  void request_close();
  // Destroys without asking; the destroy signal then reports it gone.
  void destroy();

  void show();
  void hide();
  void focus();
  void unminimize();
  void set_title(const std::string& title);
  // An info bar over the top of the web view; none hides it.
  void set_notice(const std::optional<std::string>& text);
  // See Window::set_keys_to_page.
  void set_keys_to_page(bool page_first) { keys_to_page_ = page_first; }
  void set_theme(std::optional<Theme> theme);
  [[nodiscard]] Theme theme() const;
  [[nodiscard]] bool follows_system_theme() const { return !theme_override_; }
  void set_background_color(Rgba color);
  void set_webview_background_color(Rgba color);
  [[nodiscard]] bool is_fullscreen() const { return fullscreen_; }
  void set_fullscreen(bool fullscreen);
  // Fails when no monitor holds the centre of `area`.
  std::expected<void, std::string> fullscreen_on(Rect area);
  [[nodiscard]] bool is_visible() const;
  [[nodiscard]] bool is_minimized() const { return minimized_; }
  [[nodiscard]] bool is_focused() const;
  [[nodiscard]] Position outer_position() const;
  void set_position(Position position);
  [[nodiscard]] Size inner_size() const;
  void set_size(Size size);
  [[nodiscard]] std::optional<Monitor> current_monitor() const;
  std::expected<void, std::string> navigate(const std::string& url);
  void eval(const std::string& script);
  [[nodiscard]] std::string current_url() const;
  void start_dragging();
  void toggle_maximize();
  // `settled` runs once the page has taken the messages in: evaluated
  // them, and any promise a listener answered with has settled (or the
  // page failed to, or went).
  void send_channel_messages(const std::string& channel_id, std::span<const ChannelMessage> messages,
                             std::function<void()> settled);
  // Replaces the menu bar (none removes it).
  void install_menu(const MenuBar* menu);
  void run_predefined(PredefinedItem kind);

  // --- from the web view (main thread) ---
  // A JSON call or a channel removal posted by the bridge.
  void posted_message(JSCValue* value, WebKitScriptMessageReply* reply);
  // A raw-body POST to the ipc scheme.
  void raw_call(WebKitURISchemeRequest* request);
  // A CORS preflight of a raw-body call.
  void preflight(WebKitURISchemeRequest* request);

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_uri_changed(WebKitWebView*, GParamSpec*, gpointer self);
  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_first_draw(GtkWidget* view, cairo_t*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

  void attach_content_to_window();
  void repaint_after_move();
  // Loads `url` as the application's own navigation.
  void load_natively(const std::string& url);
  // Stops the load and tells the core, as the step says.
  void apply(const PageLoads::Step& step);
  void report_size();
  [[nodiscard]] Origin origin() const;

  GtkBackend& backend_;
  WindowId id_;
  std::string label_;
  std::string secret_;
  Size configured_size_;
  GObjectPtr<WebKitUserContentManager> content_manager_;
  GObjectPtr<GtkWidget> view_;
  std::unique_ptr<FileDropTarget> drops_;
  GObjectPtr<GtkWidget> window_;
  GObjectPtr<GtkWidget> content_;   // the vertical box: menu bar, then web view (in its overlay)
  GtkWidget* offscreen_ = nullptr;  // holds content_ until the first show
  GtkWidget* menu_bar_ = nullptr;
  GtkWidget* overlay_ = nullptr;       // holds the web view, and the notice over it
  GtkWidget* notice_ = nullptr;        // the info bar, made when first needed
  GtkWidget* notice_label_ = nullptr;
  GObjectPtr<GtkAccelGroup> accelerators_;
  GObjectPtr<GtkCssProvider> background_css_;
  std::optional<Theme> theme_override_;
  PageLoads loads_;
  bool destroyed_ = false;
  bool keys_to_page_ = false;
  bool shown_once_ = false;
  bool fullscreen_ = false;
  bool minimized_ = false;
  bool maximized_ = false;
  Size last_size_;
  Position last_position_;
};

}  // namespace quillora::framework::gtk
