/*
 * Resolves a document to its real path and runs the system's opener on the folder around it, using
 * the context the application registered when there is one.
 */
#include "commands_doc/reveal.h"

#include <fmt/format.h>

#include <system_error>

#include "base/opener.h"

namespace quillora::commands_doc {
namespace fs = std::filesystem;

std::optional<fs::path> resolve_reveal_target(const std::optional<fs::path>& document) {
  if (!document) return std::nullopt;
  std::error_code error;
  // Links are resolved, so for a link /a/deck that points to /b/deck the folder shown is /b.
  fs::path canonical = fs::canonical(*document, error);
  if (error) return std::nullopt;
  (void)fs::status(canonical, error);
  if (error) return std::nullopt;
  return canonical;
}

std::expected<void, std::string> reveal_path_in_finder(const base::Context& context, const fs::path& path,
                                                       std::stop_token stop) {
  // The opener shows a folder, not a selection: hand it the folder that
  // holds the document.
  fs::path folder = path.has_parent_path() ? path.parent_path() : path;
  auto opened = base::open_with_opener(context, folder.string(), std::move(stop));
  if (!opened) return std::unexpected(fmt::format("failed to launch Finder: {}", opened.error().text));
  // An empty status means the opener was still running when the wait ended, which counts as
  // success.
  if (*opened && !(*opened)->success()) {
    return std::unexpected(fmt::format("Finder exited with status {}", (*opened)->to_string()));
  }
  return {};
}

base::Context context_of(const framework::AppHandle& app) {
  // valid() is asked first, so an empty handle falls through to the process's own context.
  if (const auto* registered = app.valid() ? app.try_state<base::Context>() : nullptr) return *registered;
  return base::Context::from_process();
}

}  // namespace quillora::commands_doc
