#include "commands_git/register.h"

#include "app/runtime.h"
#include "commands_git/clone.h"

#include "commands_git/commands.h"
#include "commands_git/github.h"
#include "commands_git/repository.h"
#include "commands_git/save_gate.h"
#include "commands_git/window_document_path.h"
#include "commands_git/window_runs.h"
#include "git/ops_github.h"
#include "kept_copies/decks_seen.h"

namespace quillora::commands_git {

namespace {

using app::Outcome;
using Json = nlohmann::ordered_json;

template <class T>
Outcome answer(const std::expected<T, std::string>& result) {
  if (!result) return std::unexpected(Json(result.error()));
  if constexpr (std::is_void_v<T>) {
    return Json(nullptr);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Json(*result);
  } else if constexpr (requires { result->begin(); }) {
    Json list = Json::array();
    for (const auto& item : *result) list.push_back(to_json(item));
    return list;
  } else {
    return to_json(*result);
  }
}

}  // namespace

std::expected<void, std::string> register_commands(app::CommandBodies& bodies) {
  app::Installs install;
  // Every git command runs git, and some run the user's hooks or read large
  // files: the whole body goes to the blocking pool, and quitting ends git.
  install(bodies.set("git_status", [](framework::AppHandle app, framework::Window window) -> app::Pending {
    return app::on_blocking_pool(app, "git status task failed: ", [app, label = window.label()]() -> Outcome {
      return answer(git_status(app, label));
    });
  }));
  install(bodies.set("git_log", [](framework::AppHandle app, framework::Window window,
                                    std::optional<std::uint64_t> limit) -> app::Pending {
    return app::on_blocking_pool(app, "git log task failed: ", [app, label = window.label(), limit]() -> Outcome {
      return answer(git_log(app, label, limit));
    });
  }));
  install(bodies.set("git_set_remote", [](framework::AppHandle app, framework::Window window,
                                          std::string url) -> app::Pending {
    return app::on_blocking_pool(app, "git set remote task failed: ",
                                   [app, label = window.label(), url = std::move(url)]() -> Outcome {
                                     return answer(git_set_remote(app, label, url));
                                   });
  }));
  install(bodies.set("git_diff", [](framework::AppHandle app, framework::Window window,
                                    std::string path) -> app::Pending {
    return app::on_blocking_pool(app, "git diff task failed: ",
                                   [app, label = window.label(), path = std::move(path)]() -> Outcome {
                                     auto found = window_document_and_repo(app, label);
                                     if (!found) return std::unexpected(Json(kNotInRepository));
                                     const WindowRun run(app, label);
                                     return answer(git::status::diff_in_repo(run.git(), found->root, path));
                                   });
  }));
  install(bodies.set("git_commit_diff", [](framework::AppHandle app, framework::Window window,
                                           std::string sha) -> app::Pending {
    return app::on_blocking_pool(app, "git commit diff task failed: ",
                                   [app, label = window.label(), sha = std::move(sha)]() -> Outcome {
                                     auto found = window_document_and_repo(app, label);
                                     if (!found) return std::unexpected(Json(kNotInRepository));
                                     const WindowRun run(app, label);
                                     return answer(git::status::commit_diff_in_repo(run.git(), found->root, sha));
                                   });
  }));
  // The branch commands run git even to find the repository: their whole
  // body goes to the blocking pool.
  install(bodies.set("git_list_branches", [](framework::AppHandle app, framework::Window window) -> app::Pending {
    return app::on_blocking_pool(app, "git list branches task failed: ", [app, label = window.label()]() -> Outcome {
      return answer(git_list_branches(app, label));
    });
  }));
  install(bodies.set("git_create_branch", [](framework::AppHandle app, framework::Window window,
                                             std::string name) -> app::Pending {
    return app::on_blocking_pool(app, "git create branch task failed: ",
                                   [app, label = window.label(), name = std::move(name)]() -> Outcome {
                                     return answer(git_create_branch(app, label, name));
                                   });
  }));
  install(bodies.set("git_switch_branch", [](framework::AppHandle app, framework::Window window,
                                             std::string name) -> app::Pending {
    return app::on_blocking_pool(app, "git switch branch task failed: ",
                                   [app, label = window.label(), name = std::move(name)]() -> Outcome {
                                     return answer(git_switch_branch(app, label, name));
                                   });
  }));
  install(bodies.set("git_commit", [](framework::AppHandle app, framework::Window window, std::string message,
                                      std::optional<std::vector<std::string>> paths) -> app::Pending {
    return app::on_blocking_pool(
        app, "git commit task failed: ",
        [app, label = window.label(), message = std::move(message), paths = std::move(paths)]() -> Outcome {
          return answer(git_commit(app, label, message, paths));
        });
  }));
  // Ends the git the window's own calls started (a commit hook or a signing
  // prompt left open); those calls then fail, saying git was stopped. At
  // once and outside the window's order: it must not queue behind the run
  // it ends.
  install(bodies.set("git_stop", [](framework::AppHandle app, framework::Window window) -> Outcome {
    return Json(window_runs_of(app)->stop(window.label()));
  }));
  // A save of the window's deck starts once no pull of its repository
  // runs, and the pull waits for it until it ends. The page is named as
  // the call finds it, before any wait: a page that reloads meanwhile gets
  // no ticket it could never end.
  install(bodies.set("desktop_save_begin", [](framework::AppHandle app, framework::Window window) -> app::Pending {
    return app::on_blocking_pool(app, "The save could not start: ",
                                 [app, page = save_gate_of(app)->page_of(window.label())]() -> Outcome {
      auto document = window_document_path(app, page.label);
      if (!document) return Json(0);
      auto ticket = save_gate_of(app)->begin_save(page, *document, app::stop_token(app));
      if (!ticket) return std::unexpected(Json(ticket.error()));
      return Json(*ticket);
    });
  }));
  install(bodies.set("desktop_save_end", [](framework::AppHandle app, std::uint64_t ticket) -> Outcome {
    // The file now at the deck's name is the one the window stands on: a
    // copy of its edits may later take its mode, never a wider one.
    if (auto label = save_gate_of(app)->end_save(ticket)) {
      if (auto document = window_document_path(app, *label)) {
        app::start_blocking(app, [app, document = std::move(*document)] {
          kept_copies::decks_seen_of(app)->saved(document);
        }, nullptr);
      }
    }
    return Json(nullptr);
  }));
  install(bodies.set("git_discard_file", [](framework::AppHandle app, framework::Window window,
                                            std::string path) -> app::Pending {
    return app::on_blocking_pool(app, "git discard task failed: ",
                                   [app, label = window.label(), path = std::move(path)]() -> Outcome {
                                     return answer(git_discard_file(app, label, path));
                                   });
  }));
  install(bodies.set("git_init", [](framework::AppHandle app, framework::Window window) -> app::Pending {
    return app::on_blocking_pool(app, "git init task failed: ", [app, label = window.label()]() -> Outcome {
      return answer(git_init(app, label));
    });
  }));
  install(bodies.set("git_clone", [](framework::AppHandle app, framework::Window window,
                                     std::string url) -> app::Reply {
    return git_clone(app, window.label(), url);
  }));
  // Pull and push wait for the network, and perhaps for a keyring prompt:
  // the whole body runs on the blocking pool, and quitting ends git.
  install(bodies.set("git_pull", [](framework::AppHandle app, framework::Window window) -> app::Pending {
    return app::on_blocking_pool(app, "git pull failed: ", [app, label = window.label()]() -> Outcome {
      return answer(git_pull(app, label));
    });
  }));
  install(bodies.set("git_push", [](framework::AppHandle app, framework::Window window) -> app::Pending {
    return app::on_blocking_pool(app, "git push failed: ", [app, label = window.label()]() -> Outcome {
      return answer(git_push(app, label));
    });
  }));
  // The account actions wait for the keychain tool, curl and the opener. A
  // task that fails answers "busy", like any action that cannot run.
  install(bodies.set("github_account", [](framework::AppHandle app, git::github_account::GitHubAccountAction action,
                                          std::optional<std::string> login) -> app::Pending {
    auto work = [flow = github_flow_of(app), action, login = std::move(login)]() -> Outcome {
      auto status = flow->act(action, login);
      if (!status) return std::unexpected(git::github_account::to_json(status.error()));
      return git::github_account::to_json(*status);
    };
    return app::spawn_blocking(app, std::move(work)).map([](base::Future<Outcome>::Result result) -> Outcome {
      if (!result) return std::unexpected(git::github_account::to_json(git::github_account::AccountError::kBusy));
      return std::move(*result);
    });
  }));
  install(bodies.set("github_local_status", [](framework::AppHandle app) -> app::Pending {
    return app::on_blocking_pool(app, "github status task failed: ", [git = git_of(app)]() -> Outcome {
      return git::to_json(git::ops::github_local_status(git));
    });
  }));
  return install.result();
}

}  // namespace quillora::commands_git
