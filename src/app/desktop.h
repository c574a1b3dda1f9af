#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "app/page_holds.h"
#include "app/update_status.h"
#include "app/window_startup/launch.h"
#include "base/async_lock.h"
#include "base/guarded.h"
#include "base/snapshot_cell.h"
#include "mcp/bridge.h"
#include "present/session.h"
#include "recent/store.h"
#include "session/launcher.h"
#include "session/table.h"

namespace quillora::app {

// A PDF file the user chose and the page has not written yet.
struct PdfTarget {
  std::string label;
  std::filesystem::path path;
};

// The application state, created once by set-up and kept for the whole
// run. Every field that changes has its own lock; the counters and the quit
// flag are atomics.
struct Desktop {
  Desktop(std::expected<session::Launcher, std::string> launcher, recent::RecentList recent,
          std::optional<std::filesystem::path> recent_file, std::optional<std::filesystem::path> previews_dir,
          std::shared_ptr<mcp::McpBridge> mcp, std::shared_ptr<UpdaterBackend> updater)
      : launcher(std::move(launcher)),
        recent(std::move(recent)),
        recent_file(std::move(recent_file)),
        previews_dir(std::move(previews_dir)),
        mcp(std::move(mcp)),
        updater(std::move(updater)) {}
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  std::expected<session::Launcher, std::string> launcher;
  session::SessionTable sessions;
  // Held while one document opens, so documents open one at a time.
  std::mutex open_lock;
  app::window_startup::Launches launches;
  // Read by the main thread (menu rebuilds) without waiting for a writer;
  // writers take turns and save in their turn, off the main thread.
  base::SnapshotCell<recent::RecentList> recent;
  std::optional<std::filesystem::path> recent_file;
  std::optional<std::filesystem::path> previews_dir;
  // Windows whose document chooser is open: they accept drops of every
  // openable kind.
  base::Guarded<std::set<std::string, std::less<>>> chooser_drops;
  // Numbers new "document-{n}" windows.
  std::atomic<std::uint64_t> window_counter{1};
  // Windows whose first close request was held back.
  base::Guarded<std::set<std::string, std::less<>>> closing;
  base::Guarded<std::map<std::string, present::session::Presenting, std::less<>>> presenting;
  // One lock per presenting window, held while a presentation starts or
  // ends; waited for without a thread.
  base::Guarded<std::map<std::string, std::shared_ptr<base::AsyncLock>, std::less<>>> present_locks;
  base::Guarded<std::map<std::string, PdfTarget, std::less<>>> pdf_targets;
  std::shared_ptr<mcp::McpBridge> mcp;
  std::shared_ptr<UpdaterBackend> updater;
  // Temporary-file tags and PDF tickets.
  std::atomic<std::uint64_t> counter{1};
  std::atomic<bool> quitting{false};
  // What each page said of its edits: the hand-overs wait for saves in
  // flight and leave a window whose edits could not be written.
  app::page_holds::PageStates page_states;
  // A quit while a rehearsal export runs asks first: whether that question
  // is open, and whether the user said to quit anyway.
  std::atomic<bool> asking_export_quit{false};
  std::atomic<bool> export_quit_confirmed{false};

  // The next "document-{n}" number and the next tag; relaxed, only
  // uniqueness matters.
  std::uint64_t next_window_number() { return window_counter.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t next_tag() { return counter.fetch_add(1, std::memory_order_relaxed); }
  // True for exactly one caller: the first to ask for the quit.
  bool begin_quit() { return !quitting.exchange(true, std::memory_order_acq_rel); }
  // A page kept edits it could not write: the quit is called off, and the
  // next request starts a hand-over of its own.
  void call_off_quit() { quitting.store(false, std::memory_order_release); }
};

}  // namespace quillora::app
