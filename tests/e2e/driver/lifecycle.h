#pragma once

#include <filesystem>
#include <memory>

#include "framework/core/app.h"
#include "framework/gtk/gtk_backend.h"
#include "tests/e2e/driver/test_dispatcher.h"

// The window life of an end-to-end run, driven the way the shell will drive
// it: side buttons become host commands, the first close request is held
// back while the page gets "pagehide" and repeated once the page reported
// that it saw it (the shell gives the page a fixed time instead), and the run
// ends when the window is gone. Everything is recorded in the results file.
namespace quillora::e2e {

struct Lifecycle {
  framework::gtk::GtkBackend* backend = nullptr;
  std::filesystem::path results;
  // Filled once the application is built.
  std::shared_ptr<framework::AppHandle> app = std::make_shared<framework::AppHandle>();

  // After the page reported ready: a back-button press and release in the
  // web view, the desktop turning dark, then the window manager's word that
  // the window went fullscreen and back. After a report with "closeNow":
  // the window's close button. Every resize tells the page whether the
  // window is fullscreen.
  void install(framework::AppBuilder& builder, DispatcherOptions& dispatcher) const;
  // Records a page load (the driver has the one page-load handler).
  void page_load(const framework::Window& window, const framework::PageLoadEvent& event) const;
};

}  // namespace quillora::e2e
