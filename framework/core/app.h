#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/backend.h"
#include "framework/core/dialogs.h"
#include "framework/core/embedded.h"
#include "framework/core/events.h"
#include "framework/core/ipc.h"
#include "framework/core/menu.h"
#include "framework/core/state.h"
#include "framework/core/types.h"
#include "framework/core/window.h"

namespace quillora::framework {

struct Request;
class AppHandle;

namespace detail {
class AppCore;
}

// What the application tells the framework about itself.
struct AppConfig {
  std::string identifier{};    // names the per-user folders, e.g. "com.example.app"
  std::string product_name{};  // dialog titles and the About item
  std::string version{};
  // Base of the per-user folders; none when the home folder is unknown.
  std::optional<std::filesystem::path> home{};
};

// What the capability check sees of a call.
struct IpcCheck {
  std::string_view command{};  // as the page sent it
  std::string_view window_label{};
  std::string_view webview_label{};  // each window has one web view with the window's label
  const Origin& origin;
};

// Returns the rejection text when the call is refused.
using IpcGuard = std::function<std::expected<void, std::string>(const IpcCheck&)>;
// The application's command dispatcher: true when it took the call over
// (it then settles `request.responder`); false leaves the request untouched
// and the framework answers "Command {} not found".
using CommandHandler = std::function<bool(Request&)>;
using SetupHandler = std::function<std::expected<void, std::string>(AppHandle&)>;
using PageLoadHandler = std::function<void(const Window&, const PageLoadEvent&)>;
using WindowEventHandler = std::function<void(const Window&, WindowEvent&)>;
using MenuEventHandler = std::function<void(AppHandle&, const MenuEvent&)>;
using RunEventHandler = std::function<void(AppHandle&, RunEvent&)>;
// A page tried to take its window to `url`, outside the embedded interface
// and the address the application gave the window; the load is not followed.
using OutsideNavigationHandler = std::function<void(const Window&, const std::string& url)>;

// The application, from any thread. Cheap to copy. Once the application is
// torn down every request fails (or gives nothing).
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

  // --- state ---
  template <typename T>
  bool manage(T value) const {
    return registry().manage<T>(std::move(value));
  }
  template <typename T, typename... Args>
  bool emplace(Args&&... args) const {
    return registry().emplace<T>(std::forward<Args>(args)...);
  }
  template <typename T>
  T& state() const {
    return registry().state<T>();
  }
  template <typename T>
  T* try_state() const {
    return registry().try_state<T>();
  }

  // --- main thread ---
  // Runs `work` at once when called on the main thread, else queues it for
  // the main thread, where queued work runs in the order it was queued.
  // Fails once the event loop has ended (the work is then dropped).
  std::expected<void, std::string> run_on_main(std::function<void()> work) const;
  // Queues `work` for the main thread, also when called there: it runs
  // after whatever runs now, never inside it. False once the event loop
  // has ended (the work is then dropped).
  bool post(std::function<void()> work) const;
  [[nodiscard]] bool on_main_thread() const;

  // Asks the application to end with `code`. The request comes back to the
  // run-event handler as ExitRequested, which may hold it back.
  void exit(int code) const;

  // --- windows ---
  // Builds a window (any thread; off the main thread it waits for the main
  // thread to build it). Fails when a live window has the label.
  std::expected<Window, std::string> create_window(WindowOptions options) const;
  [[nodiscard]] std::optional<Window> window(std::string_view label) const;
  [[nodiscard]] std::vector<Window> windows() const;

  // --- services ---
  [[nodiscard]] DialogService& dialogs() const;
  // Installs the menu bar in place of the previous one (any thread; off the
  // main thread it waits for the answer).
  std::expected<void, std::string> set_menu(MenuBar menu) const;
  std::expected<std::vector<Monitor>, std::string> monitors() const;

  // --- identity and folders ---
  [[nodiscard]] const AppConfig& config() const;
  // home/Library/Application Support/<identifier>
  std::expected<std::filesystem::path, std::string> config_dir() const;
  // home/Library/Caches/<identifier>
  std::expected<std::filesystem::path, std::string> cache_dir() const;

  [[nodiscard]] bool valid() const { return core_ != nullptr; }
  [[nodiscard]] const std::shared_ptr<detail::AppCore>& core() const { return core_; }

 private:
  [[nodiscard]] StateRegistry& registry() const;
  std::shared_ptr<detail::AppCore> core_{};
};

class App;

// Collects state and handlers, then builds the App over a backend. Call it
// on the thread that will run the event loop.
class AppBuilder {
 public:
  explicit AppBuilder(AppConfig config);
  AppBuilder(AppBuilder&&) noexcept;
  AppBuilder& operator=(AppBuilder&&) noexcept;
  ~AppBuilder();

  template <typename T>
  AppBuilder& manage(T value) {
    handle().manage<T>(std::move(value));
    return *this;
  }
  template <typename T, typename... Args>
  AppBuilder& emplace(Args&&... args) {
    handle().emplace<T>(std::forward<Args>(args)...);
    return *this;
  }
  AppBuilder& ipc_guard(IpcGuard guard);
  AppBuilder& invoke_handler(CommandHandler handler);
  AppBuilder& setup(SetupHandler handler);
  AppBuilder& on_page_load(PageLoadHandler handler);
  AppBuilder& on_window_event(WindowEventHandler handler);
  AppBuilder& on_menu_event(MenuEventHandler handler);
  AppBuilder& asset_handler(AssetHandler handler);
  // Replaces the default for outside addresses a page navigates to, which
  // hands http, https and mailto addresses to the desktop's opener.
  AppBuilder& on_outside_navigation(OutsideNavigationHandler handler);

  std::expected<App, std::string> build(std::unique_ptr<Backend> backend) &&;

 private:
  [[nodiscard]] AppHandle handle() const;
  std::shared_ptr<detail::AppCore> core_{};
};

// The running application; owns the backend. Destroying it tears the
// application down (state dropped, pending work discarded).
class App {
 public:
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();

  [[nodiscard]] AppHandle handle() const;

  // Runs the event loop on this thread until the application exits and
  // returns the exit code (1 when set-up failed).
  int run(RunEventHandler on_run_event);

  // The same in three steps, for drivers that run the loop themselves (the
  // headless backend's harness): start() enters the running state, the
  // driver calls BackendHost::loop_started() and pumps, finish() raises Exit
  // and ends.
  void start(RunEventHandler on_run_event);
  int finish();
  // True once the loop was asked to quit (exit let through or set-up failed).
  [[nodiscard]] bool quit_requested() const;

 private:
  friend class AppBuilder;
  explicit App(std::shared_ptr<detail::AppCore> core);
  std::shared_ptr<detail::AppCore> core_{};
};

}  // namespace quillora::framework
