#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "framework/core/app.h"
#include "git/remote/network_run.h"
#include "git/runner.h"

// The repository of the document a window shows.
namespace quillora::commands_git {

// How the git commands run git: the context registered with the application
// (tests register one with a temporary HOME), else the process's own; and
// the application's stop token, so quitting ends a git that hangs.
[[nodiscard]] git::Git git_of(const framework::AppHandle& app);

// How pull, push and clone reach GitHub: the options registered with the
// application (tests register a loopback GitHub), else the real ones.
[[nodiscard]] git::remote::NetworkOptions network_of(const framework::AppHandle& app);

struct DocumentAndRepo {
  std::filesystem::path document;
  std::filesystem::path root;
};

// The canonical root of the repository holding the window's document; none
// without a document or outside any repository. Asked afresh every time.
[[nodiscard]] std::optional<std::filesystem::path> window_repo_root(const framework::AppHandle& app,
                                                                    std::string_view label);

// The window's document path together with that root.
[[nodiscard]] std::optional<DocumentAndRepo> window_document_and_repo(const framework::AppHandle& app,
                                                                      std::string_view label);

}  // namespace quillora::commands_git
