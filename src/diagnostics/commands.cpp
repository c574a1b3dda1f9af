/*
 * Opens the log folder for the user and passes page reports, heartbeats and window events to the
 * process-wide sink. The shorter `open_folder` overloads fill in the process's context and
 * `current()`, then meet in the one taking a sink, which prepares the folder, launches the opener
 * and records a failure. Page and window events are dropped while `current()` is null, whereas the
 * folder opens without a sink too.
 */
#include "diagnostics/commands.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/detached_thread.h"
#include "base/opener.h"
#include "base/process.h"
#include "diagnostics/diagnostics.h"

namespace quillora::diagnostics {

namespace {

// An existing folder is no error. The mode is checked afterwards because creation follows the
// umask: a folder at 0755 is changed to 0700, one already at 0700 is left alone. Parent folders
// keep their mode.
std::expected<void, std::string> prepare_folder(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return std::unexpected(error.message());
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return std::unexpected(base::error_text(errno));
  if ((info.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return std::unexpected(base::error_text(errno));
  }
  return {};
}

std::expected<void, std::string> open_with_system(const base::Context& context, const std::filesystem::path& dir,
                                                  std::stop_token stop) {
  auto opened = base::open_with_opener(context, dir.string(), std::move(stop));
  if (!opened) return std::unexpected(fmt::format("failed to launch Finder: {}", opened.error().text));
  // An empty result carries no exit status and counts as success; only a status that reports
  // failure becomes an error.
  if (*opened && !(*opened)->success()) {
    return std::unexpected(fmt::format("Finder exited with status {}", (*opened)->to_string()));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> open_folder(const base::Context& context, std::stop_token stop) {
  return open_folder(context, current(), std::move(stop));
}

std::expected<void, std::string> open_folder(const base::Context& context, Diagnostics* sink, std::stop_token stop) {
  auto dir = log_dir(context.environment);
  auto opened = dir ? prepare_folder(*dir) : std::unexpected(std::string(kNoLogFolder));
  // `opened` holds a value only if `dir` does, so the dereference is valid here.
  if (opened) opened = open_with_system(context, *dir, std::move(stop));
  if (!opened && sink != nullptr) sink->write(record::IpcFailure{record::IpcCommand::OpenDiagnosticsFolder});
  return opened;
}

std::expected<void, std::string> open_folder() { return open_folder(base::Context::from_process()); }

void open_folder_from_menu(ShowError show_error) {
  open_folder_from_menu(base::Context::from_process(), std::move(show_error));
}

void open_folder_from_menu(base::Context context, ShowError show_error) {
  // Shared because both callbacks below need the function, and it must outlive this call.
  auto shared_error = std::make_shared<ShowError>(std::move(show_error));
  base::start_detached(
      [context = std::move(context), shared_error] {
        auto opened = open_folder(context);
        // Calling an empty std::function would throw, hence the test.
        if (!opened && *shared_error) (*shared_error)(opened.error());
      },
      [shared_error] {
        if (*shared_error) (*shared_error)(base::error_text(EAGAIN));
      });
}

void report(std::string_view window_label, record::PageReport report) {
  // The parameter `report` hides the function's name, so the call must be qualified.
  diagnostics::report(current(), window_label, std::move(report));
}

void report(Diagnostics* sink, std::string_view window_label, record::PageReport report) {
  // Only the kind derived from the label goes into the record, not the label itself.
  if (sink != nullptr) sink->write(record::of_page(record::window_kind(window_label), std::move(report)));
}

void heartbeat(std::string_view window_label, const record::Heartbeat& beat) {
  if (Diagnostics* d = current()) d->heartbeat(window_label, beat);
}

void window_focused(std::string_view window_label, bool focused) {
  if (Diagnostics* d = current()) d->window_focused(window_label, focused);
}

void page_left(std::string_view window_label) {
  if (Diagnostics* d = current()) d->page_left(window_label);
}

void window_gone(std::string_view window_label) {
  if (Diagnostics* d = current()) d->window_gone(window_label);
}

}  // namespace quillora::diagnostics
