/*
 * Gives the application its public face over one shared detail::AppCore. The builder fills the
 * core with handlers, build() attaches the backend and moves the core into an App, and handles
 * share it for calls from elsewhere. A null core_ marks an empty handle or a moved-from owner. App
 * takes the core through begin, loop and end in that order, and tears it down on destruction even
 * while handles still share it.
 */
#include "framework/core/app.h"

#include "framework/core/app_core.h"

namespace quillora::framework {

// ---- AppHandle ---------------------------------------------------------

namespace {
std::unexpected<std::string> no_app() { return std::unexpected(std::string(detail::kLoopEnded)); }
}  // namespace

// Needs a handle with a core, as dialogs() and config() do: these return references and have no
// way to report an empty handle. valid() tells beforehand.
StateRegistry& AppHandle::registry() const { return core_->registry; }

std::expected<void, std::string> AppHandle::run_on_main(std::function<void()> work) const {
  if (!core_) return no_app();
  return core_->run_on_main(std::move(work));
}

// An empty handle gives false, the same answer as a loop that has ended.
bool AppHandle::post(std::function<void()> work) const { return core_ && core_->post(std::move(work)); }

bool AppHandle::on_main_thread() const { return core_ && core_->on_main_thread(); }

// The queued work holds its own share of the core, so the handle may be gone before the loop gets
// to it. The result of post() is dropped: once the loop has ended there is nothing left to exit.
void AppHandle::exit(int code) const {
  if (!core_) return;
  // Always queued: the request reaches the run-event handler from the loop,
  // never from inside whoever asked.
  auto core = core_;
  (void)core_->post([core, code] { core->request_exit(code); });
}

std::expected<Window, std::string> AppHandle::create_window(WindowOptions options) const {
  if (!core_) return no_app();
  return core_->create_window(std::move(options));
}

std::optional<Window> AppHandle::window(std::string_view label) const {
  if (!core_) return std::nullopt;
  return core_->window_by_label(label);
}

std::vector<Window> AppHandle::windows() const {
  if (!core_) return {};
  return core_->all_windows();
}

DialogService& AppHandle::dialogs() const { return core_->dialogs(); }

std::expected<void, std::string> AppHandle::set_menu(MenuBar menu) const {
  if (!core_) return no_app();
  return core_->set_menu(std::move(menu));
}

std::expected<std::vector<Monitor>, std::string> AppHandle::monitors() const {
  if (!core_) return no_app();
  return core_->monitors();
}

const AppConfig& AppHandle::config() const { return core_->config; }

// Only composes the path and creates no folder. With home "/Users/me" and identifier
// "com.example.app" it gives "/Users/me/Library/Application Support/com.example.app".
std::expected<std::filesystem::path, std::string> AppHandle::config_dir() const {
  if (!core_) return no_app();
  const auto& config = core_->config;
  if (!config.home) return std::unexpected(std::string("the home folder is unknown"));
  return *config.home / "Library" / "Application Support" / config.identifier;
}

std::expected<std::filesystem::path, std::string> AppHandle::cache_dir() const {
  if (!core_) return no_app();
  const auto& config = core_->config;
  if (!config.home) return std::unexpected(std::string("the home folder is unknown"));
  return *config.home / "Library" / "Caches" / config.identifier;
}

// ---- AppBuilder --------------------------------------------------------

AppBuilder::AppBuilder(AppConfig config) : core_(std::make_shared<detail::AppCore>(std::move(config))) {}
// The move leaves the source's core_ null, which keeps its destructor from tearing down a core it
// no longer owns.
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;
AppBuilder::~AppBuilder() {
  // Never built: its handlers may hold handles of it.
  if (core_) core_->teardown();
}

AppHandle AppBuilder::handle() const { return AppHandle(core_); }

// The guard has a single slot, so a second call replaces the first. The same goes for the other
// setters here, except on_window_event() and on_menu_event(), which add to a list.
AppBuilder& AppBuilder::ipc_guard(IpcGuard guard) {
  core_->guard = std::move(guard);
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  core_->command_handler = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::setup(SetupHandler handler) {
  core_->setup_handler = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::on_outside_navigation(OutsideNavigationHandler handler) {
  core_->outside_navigation_handler = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::on_page_load(PageLoadHandler handler) {
  core_->page_load_handler = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
  core_->window_handlers.push_back(std::move(handler));
  return *this;
}
AppBuilder& AppBuilder::on_menu_event(MenuEventHandler handler) {
  core_->menu_handlers.push_back(std::move(handler));
  return *this;
}
AppBuilder& AppBuilder::asset_handler(AssetHandler handler) {
  core_->asset_handler = std::move(handler);
  return *this;
}

// Both checks come before the core is touched, so on failure it stays with the builder, whose
// destructor tears it down. On success it moves into the App and the builder's destructor finds
// null.
std::expected<App, std::string> AppBuilder::build(std::unique_ptr<Backend> backend) && {
  if (!backend) return std::unexpected(std::string("no backend"));
  if (core_->config.identifier.empty()) return std::unexpected(std::string("the application has no identifier"));
  core_->attach_backend(std::move(backend));
  return App(std::move(core_));
}

// ---- App ---------------------------------------------------------------

App::App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
App::App(App&&) noexcept = default;
// Written out because a defaulted move would drop the old core without teardown. The self-check
// keeps an App assigned to itself from tearing down its own core.
App& App::operator=(App&& other) noexcept {
  if (this != &other) {
    if (core_) core_->teardown();
    core_ = std::move(other.core_);
  }
  return *this;
}
// Teardown is called outright because releasing this pointer may not destroy the core: handles
// share it, including those held by handlers stored in the core itself.
App::~App() {
  if (core_) core_->teardown();
}

AppHandle App::handle() const { return AppHandle(core_); }

// Blocks the calling thread in the backend's loop; the exit code is known only when finish() has
// ended the core.
int App::run(RunEventHandler on_run_event) {
  start(std::move(on_run_event));
  core_->run_backend_loop();
  return finish();
}

void App::start(RunEventHandler on_run_event) { core_->begin(std::move(on_run_event)); }

int App::finish() { return core_->end(); }

bool App::quit_requested() const { return core_->quit_requested(); }

}  // namespace quillora::framework
