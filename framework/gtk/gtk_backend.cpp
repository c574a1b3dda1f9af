/*
 * Connects the framework's backend interface to GTK and WebKitGTK: it builds the web context,
 * registers two custom URI schemes, runs the main loop and passes signals, scheme requests and
 * window events on to the host. Windows live in a map by id, and calls on a window look up its id
 * and hand over to the NativeWindow, or answer an error when there is none. attach must supply the
 * host before run_loop, which has it do its set-up first. Work from other threads comes in through
 * wake, and jobs posted to the main thread check alive_ before touching the backend.
 */
#include "framework/gtk/gtk_backend.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <utility>

#include "base/detached_thread.h"
#include "base/opener.h"
#include "base/tools.h"
#include "framework/core/embedded.h"
#include "framework/gtk/channel_script.h"
#include "framework/gtk/compat.h"
#include "framework/gtk/dialogs.h"
#include "framework/gtk/ipc_wire.h"
#include "framework/gtk/monitors.h"
#include "framework/gtk/native_window.h"
#include "framework/gtk/startup_trace.h"
#include "framework/gtk/theme.h"
#include "framework/gtk/web_requests.h"

namespace quillora::framework::gtk {
namespace {

std::string no_window(WindowId id) { return "no window with id " + std::to_string(id); }

// Lets with_window tell an answer that is already an expected from a plain one. A window method
// returning std::expected<void, std::string> is passed through as it is, while one returning bool
// becomes std::expected<bool, std::string>, so expecteds are never nested.
template <typename T>
struct IsExpected : std::false_type {};
template <typename T, typename E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

// Runs `fn` on the live window `id`; its answer (nothing, a value, or an
// expected) becomes the expected the Backend method returns.
template <typename Fn>
auto with_window(NativeWindow* window, WindowId id, Fn&& fn) {
  using Result = std::invoke_result_t<Fn, NativeWindow&>;
  using Out = std::conditional_t<IsExpected<Result>::value, Result, std::expected<Result, std::string>>;
  // Building the error in place works for each form of Out, the void one included. For id 7
  // without a window the caller gets "no window with id 7", and fn is not run.
  if (window == nullptr) return Out(std::unexpect, no_window(id));
  // A void call has no value to hand to Out's constructor, so it needs a branch of its own that
  // reports success.
  if constexpr (std::is_void_v<Result>) {
    fn(*window);
    return Out{};
  } else {
    return Out(fn(*window));
  }
}

// Returns a reference the caller must adopt. Without a data directory the context uses WebKit's
// default storage; with one, data and cache go into separate subfolders of it.
WebKitWebContext* new_context(const std::optional<std::filesystem::path>& data_directory) {
  if (!data_directory) return webkit_web_context_new();
  const std::string data = (*data_directory / "data").string();
  const std::string cache = (*data_directory / "cache").string();
  // The context takes its own reference to the manager, so this one may be dropped on return.
  // GObject copies the path strings while constructing, so the local strings need not live longer.
  GObjectPtr<WebKitWebsiteDataManager> manager =
      GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
          "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager.get());
  // Kept from one run to the next like the pages' other storage: a page's
  // settings that every deck shares live in cookies, which every port of a
  // host shares (each deck's page has a port of its own).
  const std::string cookies = (*data_directory / "data" / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context), cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return context;
}

// The web engine draws a blinking text caret at every frame of the display
// for as long as a field has the focus, and it ignores GTK's blink timeout:
// a window left with the focus in a text field (the Terminal, a prompt)
// would never sleep. The caret stays steady instead. The engine reads the
// setting when its web process starts, so this comes before any web
// context; it is set on this process's settings only, never in the user's
// files.
void keep_text_caret_steady() {
  // The settings are null when there is no default screen; there is nothing to set then.
  if (GtkSettings* settings = gtk_settings_get_default()) g_object_set(settings, "gtk-cursor-blink", FALSE, nullptr);
}

}  // namespace

std::expected<std::unique_ptr<GtkBackend>, std::string> GtkBackend::create(
    std::shared_ptr<ApplicationInstance> instance, GtkBackendOptions options) {
  // Both refusals come before construction because the constructor uses instance_ at once,
  // connecting its signals to the application object. A remote instance means that another process
  // is already the running application.
  if (!instance) return std::unexpected(std::string("no application instance"));
  if (instance->remote()) return std::unexpected(std::string("another instance of the application is running"));
  auto backend = std::unique_ptr<GtkBackend>(new GtkBackend(std::move(instance), std::move(options)));
  trace_startup("web-context-created");
  return backend;
}

GtkBackend::GtkBackend(std::shared_ptr<ApplicationInstance> instance, GtkBackendOptions options)
    : options_(std::move(options)), instance_(std::move(instance)) {
  // The main thread owns the default context for the backend's whole life,
  // not only while gtk_main runs: g_main_context_invoke_full called from
  // another thread runs the work right there when nobody owns the context
  // (before the loop starts, after it ended), which would run main-thread
  // work on a worker.
  owns_context_ = g_main_context_acquire(g_main_context_default()) != FALSE;
  if (options_.default_icon) {
    if (auto pixbuf = icon_pixbuf(*options_.default_icon)) gtk_window_set_default_icon(pixbuf.get());
  }
  auto script = DialogScript::from_environment(options_.environment);
  std::shared_ptr<DialogScript> dialog_script;
  if (script) {
    dialog_script = std::move(*script);
  } else {
    // A test that meant to script its dialogs must never see a real one:
    // every dialog is cancelled instead.
    std::fprintf(stderr, "%s\n", script.error().c_str());
    dialog_script = std::make_shared<DialogScript>(std::deque<ScriptedAnswer>{}, std::nullopt);
  }
  dialogs_ = std::make_unique<GtkDialogService>(*this, std::move(dialog_script));

  keep_text_caret_steady();
  context_ = GObjectPtr<WebKitWebContext>::adopt(new_context(options_.data_directory));
  WebKitWebContext* context = context_.get();
  const std::string embedded(kEmbeddedScheme);
  const std::string ipc(kIpcScheme);
  // The leading plus turns a lambda without captures into the plain function pointer that the C
  // API needs; the backend travels along as the user data. The scheme callbacks can therefore run
  // only while this object exists.
  webkit_web_context_register_uri_scheme(
      context, embedded.c_str(),
      +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkBackend*>(self)->answer_asset(request); },
      this, nullptr);
  webkit_web_context_register_uri_scheme(
      context, ipc.c_str(),
      +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkBackend*>(self)->answer_raw_ipc(request); },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const std::string& scheme : {embedded, ipc}) {
    // Secure, so loopback and embedded pages may call it without a mixed-
    // content refusal; CORS-enabled, so fetch() may reach it at all.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }

  // The handler ids are kept for the destructor: the settings object belongs to GTK and outlives
  // the backend, so a handler left connected would call into freed memory.
  GtkSettings* settings = gtk_settings_get_default();
  if (settings != nullptr) {
    auto changed = +[](GObject*, GParamSpec*, gpointer self) { static_cast<GtkBackend*>(self)->theme_changed(); };
    theme_handlers_[0] =
        g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(changed), this);
    theme_handlers_[1] = g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(changed), this);
  }

  // A later launch of the application reaches the running one here.
  GApplication* application = G_APPLICATION(instance_->application());
  auto activated = +[](GApplication*, gpointer self) { static_cast<GtkBackend*>(self)->activated(); };
  auto opened = +[](GApplication*, GFile** files, gint count, gchar*, gpointer self) {
    static_cast<GtkBackend*>(self)->files_opened(files, count);
  };
  // These signals can arrive before attach has supplied the host, which is why activated and
  // files_opened check host_ first.
  instance_handlers_[0] = g_signal_connect(application, "activate", G_CALLBACK(activated), this);
  instance_handlers_[1] = g_signal_connect(application, "open", G_CALLBACK(opened), this);
}

GtkBackend::~GtkBackend() {
  // Comes first so that the weak pointers in jobs already posted expire: a queued drain or
  // clean-up job then returns without touching this object.
  alive_.reset();
  // Does nothing after a normal run, since run_loop has already emptied the list.
  unwatch_quit_signals();
  for (const gulong handler : instance_handlers_) {
    if (handler != 0) g_signal_handler_disconnect(instance_->application(), handler);
  }
  // Also covers a backend whose loop never ran, where nothing else would answer the waiting
  // dialogs. It runs while the windows still exist, as the dialogs are modal to them.
  dialogs_->close();
  if (GtkSettings* settings = gtk_settings_get_default()) {
    for (const gulong handler : theme_handlers_) {
      if (handler != 0) g_signal_handler_disconnect(settings, handler);
    }
  }
  // Windows go first: their destructors stop reporting to the host.
  windows_.clear();
  // Windows parked by window_gone whose clean-up job has not run are freed here, because that job
  // now finds alive_ expired.
  gone_.clear();
  // An acquire must be matched by one release, so this is done only if the constructor's acquire
  // succeeded. It comes last so that this thread still owns the context while windows and dialogs
  // are torn down.
  if (owns_context_) g_main_context_release(g_main_context_default());
}

void GtkBackend::set_side_button_handler(SideButtonHandler handler) { side_buttons_ = std::move(handler); }

void GtkBackend::attach(BackendHost& host) {
  // Only the address is kept, so the host must outlive its use here. Loop start, window events and
  // drains go through this pointer.
  host_ = &host;
  trace_startup("application-built");
}

void GtkBackend::run_loop() {
  // A quit asked for before the loop is remembered by quit_loop; the loop then never starts and
  // the host's set-up is not run.
  if (quit_before_loop_) return;
  // Ahead of everything queued before the loop (wake-ups of work handed
  // over early): set-up comes first.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer self) -> gboolean {
        auto* backend = static_cast<GtkBackend*>(self);
        // Looked at again here because the flag can still be set between the check at the top of
        // run_loop and the moment this source runs.
        if (backend->quit_before_loop_) return G_SOURCE_REMOVE;
        trace_startup("loop-started");
        backend->host_->loop_started();
        trace_startup("setup-done");
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  // Set before gtk_main so that a window destroyed by the host's set-up already counts as one that
  // can end the application in window_gone.
  loop_running_ = true;
  watch_quit_signals();
  gtk_main();
  // From here a signal has its default effect again: a third Ctrl-C ends a
  // shutdown that waits too long.
  unwatch_quit_signals();
  // From here on quit_loop only sets its flag, and a window that goes away no longer asks the host
  // to exit.
  loop_running_ = false;
  // Nothing answers a dialog once the loop is over.
  dialogs_->close();
}

void GtkBackend::quit_loop() {
  // gtk_main_quit is valid only inside a running main loop, so both the flag and GTK's nesting
  // level are checked. Otherwise the request is noted for run_loop to find.
  if (loop_running_ && gtk_main_level() > 0) {
    gtk_main_quit();
  } else {
    quit_before_loop_ = true;
  }
}

void GtkBackend::watch_quit_signals() {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // GLib delivers these signals as ordinary main loop callbacks, not inside a signal handler, so
    // calling the host is allowed. The source stays installed after the first signal, so that a
    // second one reaches the host too.
    signal_sources_.push_back(g_unix_signal_add(
        signal,
        +[](gpointer self) -> gboolean {
          // The same request as the Quit item: the first is held back for
          // the pages' hand-over, a second one goes through.
          static_cast<GtkBackend*>(self)->host_->exit_requested();
          return G_SOURCE_CONTINUE;
        },
        this));
  }
}

void GtkBackend::unwatch_quit_signals() {
  // The list is emptied as it is read, so a second call finds no ids; removing a source id twice
  // is an error in GLib. Once a signal's last source is gone, GLib restores its default action.
  for (const guint source : std::exchange(signal_sources_, {})) g_source_remove(source);
}

void GtkBackend::activated() {
  if (host_ == nullptr) return;
  bool visible = false;
  // One visible window is enough for true. With all windows hidden, or none left, the host gets
  // false.
  for (const auto& [id, window] : windows_) visible = visible || window->is_visible();
  host_->reopen(visible);
}

void GtkBackend::files_opened(GFile** files, gint count) {
  if (host_ == nullptr) return;
  std::vector<std::string> urls;
  for (gint i = 0; i < count; ++i) {
    // g_file_get_uri returns a new string, which GCharPtr frees; the GFile objects belong to the
    // signal's sender and are only borrowed.
    GCharPtr uri(g_file_get_uri(files[i]));
    if (uri) urls.emplace_back(uri.get());
  }
  if (!urls.empty()) host_->opened(std::move(urls));
}

bool GtkBackend::nothing_keeps_running() const {
  for (const auto& [id, window] : windows_) {
    // Without a keeps_running option each window keeps the application running, so the answer is
    // true only when no window is left. With an option that says yes to "main" and no to "helper",
    // closing "main" gives true even though "helper" is still open.
    if (!options_.keeps_running || options_.keeps_running(window->label())) return false;
  }
  return true;
}

void GtkBackend::wake() {
  // May be called from any thread. Five calls before the drain runs post one job: the first finds
  // false and posts, the other four find true and return.
  if (wake_pending_.exchange(true)) return;  // one drain serves every wake before it
  main_thread_.post([this, alive = std::weak_ptr<int>(alive_)] {
    if (alive.expired()) return;
    // Cleared before the drain, not after it: work queued while the drain is running then posts a
    // new job. In the other order a wake arriving near the end of the drain would be lost and its
    // work left waiting.
    wake_pending_.store(false);
    host_->drain_main_queue();
  });
}

// The pointer is borrowed from the map. It is null for an unknown id and also for a window that
// window_gone has already taken out, even if the object itself is not yet freed.
NativeWindow* GtkBackend::live(WindowId id) const {
  const auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::expected<NativeWindow*, std::string> GtkBackend::find(WindowId id) const {
  if (NativeWindow* window = live(id)) return window;
  return std::unexpected(no_window(id));
}

NativeWindow* GtkBackend::window_of_view(WebKitWebView* view) const {
  // Compares view pointers, so a view whose window has left the map matches nothing and
  // answer_raw_ipc treats its request as one from an unknown caller.
  for (const auto& [id, window] : windows_) {
    if (window->view() == view) return window.get();
  }
  return nullptr;
}

std::vector<NativeWindow*> GtkBackend::native_windows() const {
  // A separate list, so that callers looping over it hold no iterator into windows_ while they
  // call into GTK.
  std::vector<NativeWindow*> out;
  for (const auto& [id, window] : windows_) out.push_back(window.get());
  return out;
}

GtkWindow* GtkBackend::gtk_window(std::string_view label) const {
  for (const auto& [id, window] : windows_) {
    if (window->label() == label) return window->window();
  }
  return nullptr;
}

Theme GtkBackend::system_theme() const {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return Theme::Light;
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  // g_object_get hands back a newly allocated copy of the string, which GCharPtr frees. A null
  // theme name is passed on as an empty one.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name, nullptr);
  GCharPtr name(theme_name);
  return theme_from_settings(prefer_dark != FALSE, name ? name.get() : "");
}

void GtkBackend::theme_changed() {
  const Theme theme = system_theme();
  for (const auto& [id, window] : windows_) {
    // Windows that do not follow the system theme get no event, since their look does not change
    // with the desktop's.
    if (window->follows_system_theme()) host_->window_event(id, ThemeChanged{theme});
  }
}

bool GtkBackend::has_side_button_handler() const { return static_cast<bool>(side_buttons_); }

bool GtkBackend::side_button(std::string_view label, SideButton button, bool pressed) const {
  return side_buttons_ ? side_buttons_(label, button, pressed) : false;
}

void GtkBackend::window_gone(WindowId id) {
  auto it = windows_.find(id);
  // A second report for the same id finds nothing and ends here, so the host hears of each
  // window's end once.
  if (it == windows_.end()) return;
  // Freed only after the destroy signal that reported it has returned.
  gone_.push_back(std::move(it->second));
  // Must follow the move, which needs the iterator, and come before the host is told: during
  // window_destroyed the id no longer resolves, and nothing_keeps_running counts only the windows
  // that remain.
  windows_.erase(it);
  main_thread_.post([this, alive = std::weak_ptr<int>(alive_)] {
    if (!alive.expired()) gone_.clear();
  });
  host_->window_destroyed(id);
  // The loop check keeps windows destroyed before the loop starts or after it ends from asking for
  // an exit.
  if (loop_running_ && nothing_keeps_running()) host_->exit_requested();
}

void GtkBackend::channel_gone(WindowId id, const std::string& channel_id) {
  // A channel can be reported after its window has left the map. The host has had window_destroyed
  // by then, so the late report is dropped.
  if (live(id) != nullptr) host_->channel_dropped(id, channel_id);
}

void GtkBackend::run_predefined(WindowId id, PredefinedItem kind) {
  switch (kind) {
    case PredefinedItem::Quit: host_->quit_chosen(); return;
    case PredefinedItem::About: {
      NativeWindow* window = live(id);
      // GTK accepts a null parent, so the About box still opens when the window that sent the
      // command is gone.
      gtk_show_about_dialog(window != nullptr ? window->window() : nullptr, "program-name",
                            options_.application_name.c_str(), nullptr);
      return;
    }
    case PredefinedItem::Hide:
      for (NativeWindow* window : native_windows()) gtk_window_iconify(window->window());
      return;
    case PredefinedItem::ShowAll:
      for (NativeWindow* window : native_windows()) {
        // Windows hidden by the application are left alone; only those counted as visible are
        // brought back from the minimized state.
        if (window->is_visible()) gtk_window_deiconify(window->window());
      }
      return;
    case PredefinedItem::Services:
    case PredefinedItem::HideOthers: return;  // nothing of the kind on this desktop
    // The remaining items act on the window they were chosen in, and do nothing when that window
    // no longer exists.
    default:
      if (NativeWindow* window = live(id)) window->run_predefined(kind);
      return;
  }
}

void GtkBackend::answer_asset(WebKitURISchemeRequest* request) {
  std::optional<AssetResponse> response;
  // Before attach there is no host to ask, so a request made that early gets the same not-found
  // answer as an asset the host does not have.
  if (host_ != nullptr) response = host_->asset(asset_request(request));
  if (!response) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no embedded content");
    webkit_uri_scheme_request_finish_error(request, error);
    // finish_error does not take over the error, so it is freed here. Each path through this
    // method finishes the request, as otherwise the page's load would stay pending.
    g_error_free(error);
    return;
  }
  finish_with_asset(request, *response);
}

void GtkBackend::answer_raw_ipc(WebKitURISchemeRequest* request) {
  NativeWindow* window = window_of_view(webkit_uri_scheme_request_get_web_view(request));
  // An IPC request is answered by the window whose view sent it. Without such a window there is
  // nobody to handle it, but the request must still be finished.
  if (window == nullptr) {
    finish_unknown_caller(request);
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // Fetches from a page to this scheme are cross-origin, so the engine may first send an OPTIONS
  // request to ask for permission. It must be answered as a preflight and not run as a call. A
  // null method counts as a call.
  if (method != nullptr && std::strcmp(method, "OPTIONS") == 0) {
    window->preflight(request);
    return;
  }
  window->raw_call(request);
}

// The lambda copies the address because the detached thread can outlive the caller's string. The
// opener's result is dropped, so a failure to open is not reported back.
void GtkBackend::open_outside(const std::string& url) {
  // The one opener every other address goes through, so BROWSER and the
  // user's opener count here too; its wait stays off the main loop.
  base::start_detached([url] { (void)base::open_with_opener(base::Context::from_process(), url); }, [] {});
}

// --- windows ---

std::expected<void, std::string> GtkBackend::create_window(WindowId id, const WindowConfig& config) {
  // emplace would build a second NativeWindow for a taken id and then throw it away, so duplicates
  // are refused before anything is made.
  if (live(id) != nullptr) return std::unexpected("a window with id " + std::to_string(id) + " exists");
  // Made before the window, so that a failure here leaves nothing behind to undo.
  auto secret = new_frame_secret();
  if (!secret) return std::unexpected("cannot make the window's IPC secret: " + secret.error());
  // The window is fully built before the map holds it, so live(id) still answers null while the
  // NativeWindow constructor runs.
  windows_.emplace(id, std::make_unique<NativeWindow>(*this, context_.get(), id, config, std::move(*secret)));
  trace_startup("window-created", config.label);
  return {};
}

std::expected<void, std::string> GtkBackend::close_window(WindowId id) {
  auto window = find(id);
  if (!window) return std::unexpected(window.error());
  (*window)->request_close();
  return {};
}

std::expected<void, std::string> GtkBackend::destroy_window(WindowId id) {
  auto window = find(id);
  // The window can report its own end through window_gone while destroy is still running. The
  // object survives that, because window_gone parks it in gone_ and frees it in a later job.
  if (!window) return std::unexpected(window.error());
  (*window)->destroy();
  return {};
}

// The methods from here on follow one pattern: with_window looks after a missing window and shapes
// the answer, and the lambda only names the NativeWindow method to call.
std::expected<void, std::string> GtkBackend::show(WindowId id) {
  return with_window(live(id), id, [&](NativeWindow& w) { return w.show(); });
}
std::expected<void, std::string> GtkBackend::hide(WindowId id) {
  return with_window(live(id), id, [&](NativeWindow& w) { return w.hide(); });
}
std::expected<void, std::string> GtkBackend::focus(WindowId id) {
  return with_window(live(id), id, [&](NativeWindow& w) { return w.focus(); });
}
std::expected<void, std::string> GtkBackend::unminimize(WindowId id) {
  return with_window(live(id), id, [&](NativeWindow& w) { return w.unminimize(); });
}
std::expected<void, std::string> GtkBackend::set_title(WindowId id, const std::string& title) {
  return with_window(live(id), id, [&](NativeWindow& w) { return w.set_title(title); });
}
std::expected<void, std::string> GtkBackend::set_notice(WindowId id, const std::optional<std::string>& text) {
  // The lambda returns nothing here, so with_window takes its void branch and reports success
  // whenever the window exists.
  return with_window(live(id), id, [&](NativeWindow& w) { w.set_notice(text); });
}
std::expected<void, std::string> GtkBackend::set_keys_to_page(WindowId id, bool page_first) {
  return with_window(live(id), id, [&](NativeWindow& w) { w.set_keys_to_page(page_first); });
}
std::expected<void, std::string> GtkBackend::set_theme(WindowId id, std::optional<Theme> theme) {
  return with_window(live(id), id, [&](NativeWindow& w) { return w.set_theme(theme); });
}
std::expected<Theme, std::string> GtkBackend::theme(WindowId id) {
  return with_window(live(id), id, [&](NativeWindow& w) { return w.theme(); });
}
std::expected<void, std::string> GtkBackend::set_background_color(WindowId id, Rgba color) {
  return with_window(live(id), id, [&](NativeWindow& w) { return w.set_background_color(color); });
}
std::expected<void, std::string> GtkBackend::set_webview_background_color(WindowId id, Rgba color) {
  return with_window(live(id), id, [&](NativeWindow& w) { return w.set_webview_background_color(color); });
}
std::expected<bool, std::string> GtkBackend::is_fullscreen(WindowId id) {
  return with_window(live(id), id, [&](NativeWindow& w) { return w.is_fullscreen(); });
}
std::expected<void, std::string> GtkBackend::set_fullscreen(WindowId id, bool fullscreen) {
  return with_window(live(id), id, [&](NativeWindow& w) { return w.set_fullscreen(fullscreen); });
}
std::expected<void, std::string> GtkBackend::fullscreen_on(WindowId id, Rect area) {
  return with_window(live(id), id, [&](NativeWindow& w) { return w.fullscreen_on(area); });
}
std::expected<bool, std::string> GtkBackend::is_visible(WindowId id) {
  return with_window(live(id), id, [&](NativeWindow& w) { return w.is_visible(); });
}
std::expected<bool, std::string> GtkBackend::is_minimized(WindowId id) {
  return with_window(live(id), id, [&](NativeWindow& w) { return w.is_minimized(); });
}
std::expected<bool, std::string> GtkBackend::is_focused(WindowId id) {
  return with_window(live(id), id, [&](NativeWindow& w) { return w.is_focused(); });
}
std::expected<Position, std::string> GtkBackend::outer_position(WindowId id) {
  return with_window(live(id), id, [&](NativeWindow& w) { return w.outer_position(); });
}
std::expected<void, std::string> GtkBackend::set_position(WindowId id, Position position) {
  return with_window(live(id), id, [&](NativeWindow& w) { return w.set_position(position); });
}
std::expected<Size, std::string> GtkBackend::inner_size(WindowId id) {
  return with_window(live(id), id, [&](NativeWindow& w) { return w.inner_size(); });
}
std::expected<void, std::string> GtkBackend::set_size(WindowId id, Size size) {
  return with_window(live(id), id, [&](NativeWindow& w) { return w.set_size(size); });
}
std::expected<std::optional<Monitor>, std::string> GtkBackend::current_monitor(WindowId id) {
  // An empty optional inside a successful answer means that no monitor was found, which callers
  // must keep apart from the error for an unknown id.
  return with_window(live(id), id, [&](NativeWindow& w) { return w.current_monitor(); });
}
std::expected<void, std::string> GtkBackend::navigate(WindowId id, const std::string& url) {
  return with_window(live(id), id, [&](NativeWindow& w) { return w.navigate(url); });
}
std::expected<void, std::string> GtkBackend::eval(WindowId id, const std::string& script) {
  return with_window(live(id), id, [&](NativeWindow& w) { return w.eval(script); });
}
std::expected<std::string, std::string> GtkBackend::current_url(WindowId id) {
  return with_window(live(id), id, [&](NativeWindow& w) { return w.current_url(); });
}
std::expected<void, std::string> GtkBackend::start_dragging(WindowId id) {
  return with_window(live(id), id, [&](NativeWindow& w) { return w.start_dragging(); });
}
std::expected<void, std::string> GtkBackend::toggle_maximize(WindowId id) {
  return with_window(live(id), id, [&](NativeWindow& w) { return w.toggle_maximize(); });
}
std::expected<void, std::string> GtkBackend::send_channel_messages(WindowId id, const std::string& channel_id,
                                                                   std::vector<ChannelMessage> messages,
                                                                   std::function<void()> settled) {
  // When the window is missing the lambda does not run, so settled is not called; the returned
  // error is then the caller's only notice.
  return with_window(live(id), id, [&](NativeWindow& w) {
    return w.send_channel_messages(channel_id, messages, std::move(settled));
  });
}
ChannelMessageForm GtkBackend::channel_message_form() const { return &channel_page_form; }
AnswerForm GtkBackend::answer_form() const { return &answer_page_form; }

// --- application ---

std::expected<std::vector<Monitor>, std::string> GtkBackend::monitors() {
  GdkDisplay* display = gdk_display_get_default();
  // The display is null when GTK has no connection to a display server, which is reported as an
  // error, not as an empty list.
  if (display == nullptr) return std::unexpected(std::string("no display"));
  return list_monitors(display);
}

std::expected<void, std::string> GtkBackend::set_menu(const MenuBar& menu) {
  // Windows are given the address of this stored copy, not of the argument, so the pointer stays
  // valid after the caller's menu is gone. The copy must therefore be in place before the windows
  // install it.
  menu_ = menu;
  for (const auto& [id, window] : windows_) window->install_menu(&*menu_);
  return {};
}

// The service stays usable after the loop has ended; it then answers requests as cancelled.
DialogService& GtkBackend::dialogs() { return *dialogs_; }

}  // namespace quillora::framework::gtk
