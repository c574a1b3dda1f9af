#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "framework/core/backend.h"
#include "framework/gtk/answer_context.h"
#include "framework/gtk/gobject_ptr.h"
#include "framework/gtk/instance.h"
#include "framework/gtk/main_thread.h"
#include "framework/gtk/window_icon.h"

// The Linux backend: the GTK 3 main loop as the event loop, one window with
// one WebKitGTK web view per framework window, the embedded interface
// served through a custom scheme, IPC through a script message handler (JSON
// calls) and POSTs to the "ipc" scheme (raw bodies).
//
// It runs as the application's one instance in the desktop session: a later
// launch's files arrive as Opened, a later launch without files as Reopen.
// A desktop without a Dock cannot bring back an application that has no
// window, so the application asks to exit when its last window that keeps
// it running is gone; SIGTERM, SIGINT and SIGHUP ask to exit too, as the
// desktop's logout and the terminal's Ctrl-C mean.
namespace quillora::framework::gtk {

class NativeWindow;
class GtkDialogService;

// The mouse's side buttons (X11 buttons 8 and 9).
enum class SideButton : std::uint8_t { Back, Forward };

struct GtkBackendOptions {
  // Read for the scripted test dialogs.
  base::Environment environment = base::Environment::process();
  // Where web views keep their storage and caches; WebKit's per-user
  // default when none.
  std::optional<std::filesystem::path> data_directory;
  // Shown by the About item.
  std::string application_name = "Quillora";
  // Every window's icon; the desktop's default when none (or malformed).
  std::optional<IconPixels> default_icon;
  // Whether the window labelled so keeps the application running; every
  // window does when none.
  std::function<bool(std::string_view label)> keeps_running;
};

class GtkBackend final : public Backend {
 public:
  // Builds the backend over the running instance (see instance.h), on the
  // thread that opened it and will run the loop. Fails for a remote one.
  static std::expected<std::unique_ptr<GtkBackend>, std::string> create(std::shared_ptr<ApplicationInstance> instance,
                                                                        GtkBackendOptions options = {});
  ~GtkBackend() override;
  GtkBackend(const GtkBackend&) = delete;
  GtkBackend& operator=(const GtkBackend&) = delete;

  // Decides what a side-button press or release does: it gets the label of
  // the window the event happened in, the button and whether it was pressed
  // (true) or released, and answers whether the event is kept from the web
  // view. Without a decision the web view gets the event.
  using SideButtonHandler = std::function<bool(std::string_view label, SideButton button, bool pressed)>;
  void set_side_button_handler(SideButtonHandler handler);

  // --- Backend ---
  void attach(BackendHost& host) override;
  void run_loop() override;
  void quit_loop() override;
  void wake() override;
  std::expected<void, std::string> create_window(WindowId id, const WindowConfig& config) override;
  std::expected<void, std::string> close_window(WindowId id) override;
  std::expected<void, std::string> destroy_window(WindowId id) override;
  std::expected<void, std::string> show(WindowId id) override;
  std::expected<void, std::string> hide(WindowId id) override;
  std::expected<void, std::string> focus(WindowId id) override;
  std::expected<void, std::string> unminimize(WindowId id) override;
  std::expected<void, std::string> set_title(WindowId id, const std::string& title) override;
  std::expected<void, std::string> set_notice(WindowId id, const std::optional<std::string>& text) override;
  std::expected<void, std::string> set_keys_to_page(WindowId id, bool page_first) override;
  std::expected<void, std::string> set_theme(WindowId id, std::optional<Theme> theme) override;
  std::expected<Theme, std::string> theme(WindowId id) override;
  std::expected<void, std::string> set_background_color(WindowId id, Rgba color) override;
  std::expected<void, std::string> set_webview_background_color(WindowId id, Rgba color) override;
  std::expected<bool, std::string> is_fullscreen(WindowId id) override;
  std::expected<void, std::string> set_fullscreen(WindowId id, bool fullscreen) override;
  std::expected<void, std::string> fullscreen_on(WindowId id, Rect area) override;
  std::expected<bool, std::string> is_visible(WindowId id) override;
  std::expected<bool, std::string> is_minimized(WindowId id) override;
  std::expected<bool, std::string> is_focused(WindowId id) override;
  std::expected<Position, std::string> outer_position(WindowId id) override;
  std::expected<void, std::string> set_position(WindowId id, Position position) override;
  std::expected<Size, std::string> inner_size(WindowId id) override;
  std::expected<void, std::string> set_size(WindowId id, Size size) override;
  std::expected<std::optional<Monitor>, std::string> current_monitor(WindowId id) override;
  std::expected<void, std::string> navigate(WindowId id, const std::string& url) override;
  std::expected<void, std::string> eval(WindowId id, const std::string& script) override;
  std::expected<std::string, std::string> current_url(WindowId id) override;
  std::expected<void, std::string> start_dragging(WindowId id) override;
  std::expected<void, std::string> toggle_maximize(WindowId id) override;
  std::expected<void, std::string> send_channel_messages(WindowId id, const std::string& channel_id,
                                                         std::vector<ChannelMessage> messages,
                                                         std::function<void()> settled) override;
  [[nodiscard]] ChannelMessageForm channel_message_form() const override;
  [[nodiscard]] AnswerForm answer_form() const override;
  std::expected<std::vector<Monitor>, std::string> monitors() override;
  std::expected<void, std::string> set_menu(const MenuBar& menu) override;
  DialogService& dialogs() override;
  void open_outside(const std::string& url) override;

  // --- for the backend's own parts (main thread) ---
  [[nodiscard]] BackendHost& host() const { return *host_; }
  [[nodiscard]] const MainThread& main_thread() const { return main_thread_; }
  // Expires as the backend goes: work that outlives it checks this first.
  [[nodiscard]] std::weak_ptr<int> alive() const { return alive_; }
  // Where answers to the pages' script messages are made.
  [[nodiscard]] AnswerContext& answers() { return answers_; }
  [[nodiscard]] const std::optional<MenuBar>& menu() const { return menu_; }
  // The window labelled `label`, for dialog parents.
  [[nodiscard]] GtkWindow* gtk_window(std::string_view label) const;
  [[nodiscard]] Theme system_theme() const;
  [[nodiscard]] bool has_side_button_handler() const;
  bool side_button(std::string_view label, SideButton button, bool pressed) const;
  // The page no longer has a channel a message was sent to.
  void channel_gone(WindowId id, const std::string& channel_id);
  // A predefined menu item chosen in window `id`.
  void run_predefined(WindowId id, PredefinedItem kind);
  // GTK destroyed the window: tell the core and free it once the signal
  // that reported it has returned.
  void window_gone(WindowId id);
  // Every native window, for the menu's application-wide actions.
  [[nodiscard]] std::vector<NativeWindow*> native_windows() const;

 private:
  GtkBackend(std::shared_ptr<ApplicationInstance> instance, GtkBackendOptions options);
  NativeWindow* live(WindowId id) const;
  std::expected<NativeWindow*, std::string> find(WindowId id) const;
  NativeWindow* window_of_view(WebKitWebView* view) const;
  void answer_asset(WebKitURISchemeRequest* request);
  void answer_raw_ipc(WebKitURISchemeRequest* request);
  void theme_changed();
  // A later launch of the application (main thread, inside the loop).
  void activated();
  void files_opened(GFile** files, gint count);
  // The last window that keeps the application running is gone.
  [[nodiscard]] bool nothing_keeps_running() const;
  void watch_quit_signals();
  void unwatch_quit_signals();

  GtkBackendOptions options_;
  std::shared_ptr<ApplicationInstance> instance_;
  MainThread main_thread_;
  BackendHost* host_ = nullptr;
  GObjectPtr<WebKitWebContext> context_;
  AnswerContext answers_;
  std::map<WindowId, std::unique_ptr<NativeWindow>> windows_;
  std::vector<std::unique_ptr<NativeWindow>> gone_;
  std::optional<MenuBar> menu_;
  std::unique_ptr<GtkDialogService> dialogs_;
  SideButtonHandler side_buttons_;
  std::atomic<bool> wake_pending_{false};
  bool owns_context_ = false;
  bool loop_running_ = false;
  bool quit_before_loop_ = false;
  // Work posted to the main loop checks this before touching the backend.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  gulong theme_handlers_[2] = {0, 0};
  gulong instance_handlers_[2] = {0, 0};
  std::vector<guint> signal_sources_;
};

}  // namespace quillora::framework::gtk
