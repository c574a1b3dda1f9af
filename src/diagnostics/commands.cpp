#include "diagnostics/commands.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/process.h"
#include "diagnostics/diagnostics.h"

namespace quillora::diagnostics {

namespace {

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

std::expected<void, std::string> open_with_system(const base::Context& context, const std::filesystem::path& dir) {
  const auto argv = context.tools.open.argv({dir.string()});
  base::Command command = base::Command::from_argv(argv);
  command.env_base(context.environment);
  command.out = base::Stdio::null();
  command.err = base::Stdio::null();
  auto output = base::run(command);
  if (!output) return std::unexpected(fmt::format("failed to launch Finder: {}", output.error().text));
  if (!output->status.success()) {
    return std::unexpected(fmt::format("Finder exited with status {}", output->status.to_string()));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> open_folder(const base::Context& context) {
  return open_folder(context, current());
}

std::expected<void, std::string> open_folder(const base::Context& context, Diagnostics* sink) {
  auto dir = log_dir(context.environment);
  auto opened = dir ? prepare_folder(*dir) : std::unexpected(std::string(kNoLogFolder));
  if (opened) opened = open_with_system(context, *dir);
  if (!opened && sink != nullptr) sink->write(record::IpcFailure{record::IpcCommand::OpenDiagnosticsFolder});
  return opened;
}

std::expected<void, std::string> open_folder() { return open_folder(base::Context::from_process()); }

void open_folder_from_menu(ShowError show_error) {
  open_folder_from_menu(base::Context::from_process(), std::move(show_error));
}

void open_folder_from_menu(base::Context context, ShowError show_error) {
  try {
    std::thread([context = std::move(context), show_error = std::move(show_error)] {
      auto opened = open_folder(context);
      if (!opened && show_error) show_error(opened.error());
    }).detach();
  } catch (const std::system_error& error) {
    if (show_error) show_error(error.what());
  }
}

void report(std::string_view window_label, record::PageReport report) {
  diagnostics::report(current(), window_label, std::move(report));
}

void report(Diagnostics* sink, std::string_view window_label, record::PageReport report) {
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
