/*
 * Connects the assistant's page commands to the ChatGPT account and to the local model server.
 * Each command runs on the blocking pool with its own context and stop token, and its result or
 * error is turned into JSON there. The account commands also share one lock, created at
 * registration and kept alive by the lambdas that capture it. The two local-model commands take no
 * lock, as they do not use the account.
 */
#include "commands_chatgpt/register.h"

#include <memory>
#include <stop_token>
#include <utility>

#include "app/runtime.h"
#include "base/tools.h"
#include "chatgpt/desktop.h"
#include "chatgpt/oauth/account.h"
#include "chatgpt/records.h"
#include "local_model/ask.h"
#include "local_model/client.h"

namespace quillora::commands_chatgpt {

namespace {

using chatgpt::ChatGptAskRequest;
using local_model::LocalModelError;
using app::Outcome;
using Json = nlohmann::ordered_json;

// Returns a copy, which a pool task can keep after the command body has returned. An invalid
// handle, or one without a registered context, gets a context made from the process.
base::Context context_of(const framework::AppHandle& app) {
  if (const auto* registered = app.valid() ? app.try_state<base::Context>() : nullptr) return *registered;
  return base::Context::from_process();
}

// A local-model call runs on the blocking pool, so the body holds no task
// worker while curl waits; a call whose task is lost there answers with the
// interrupted kind.
Outcome interrupted(const std::string&) {
  // The detail text is dropped: the page gets the same reason for this kind however the task was
  // lost.
  return app::rejected(LocalModelError(LocalModelError::Kind::Interrupted).reason());
}

app::Pending local_models(framework::AppHandle app, std::string base_url) {
  // The context and the stop token are taken while the lambda is built, on the calling thread, so
  // the task itself does not need the app handle.
  return app::on_blocking_pool(
      app, &interrupted,
      [context = context_of(app), base_url = std::move(base_url), stop = app::stop_token(app)]() -> Outcome {
        auto ids = local_model::models(context, base_url, stop);
        if (!ids) return std::unexpected(Json(ids.error().reason()));
        return Json(*ids);
      });
}

app::Pending local_ask(framework::AppHandle app, std::string base_url, ChatGptAskRequest request) {
  return app::on_blocking_pool(app, &interrupted,
                                 [context = context_of(app), base_url = std::move(base_url),
                                  request = std::move(request), stop = app::stop_token(app)]() -> Outcome {
                                   auto result = local_model::ask(context, base_url, request, stop);
                                   // The error's reason becomes the rejection; the page does not
                                   // get the whole error object.
                                   if (!result) return std::unexpected(Json(result.error().reason()));
                                   return chatgpt::to_json(*result);
                                 });
}

// Built anew for each call, but around the same lock: the shared pointer is copied, not the lock.
// A fresh lock here would let a sign-out run in the middle of an ask.
chatgpt::oauth::AccountContext account_of(const framework::AppHandle& app,
                                         const std::shared_ptr<chatgpt::oauth::AccountLock>& lock) {
  return {context_of(app), lock, app::stop_token(app)};
}

// Serves the account commands, whose results differ in type: the overload of `oauth::to_json` is
// chosen by T. The error text goes to the page as a JSON string.
template <class T>
Outcome answer(const std::expected<T, std::string>& result) {
  if (!result) return std::unexpected(Json(result.error()));
  return chatgpt::oauth::to_json(*result);
}

}  // namespace

std::expected<void, std::string> register_commands(app::CommandBodies& bodies) {
  // One lock for every operation on the account in this application.
  auto lock = std::make_shared<chatgpt::oauth::AccountLock>();
  // A Keychain read: a locked keyring may prompt for as long as the user
  // takes, so it waits on the blocking pool.
  auto status = [lock](framework::AppHandle app) -> app::Pending {
    return app::on_blocking_pool(app, "Status task failed: ", [account = account_of(app, lock)]() -> Outcome {
      return answer(chatgpt::desktop_status(account));
    });
  };
  // On the pool for the whole sign-in, so the command's body returns at once with a Pending.
  auto sign_in = [lock](framework::AppHandle app) -> app::Pending {
    return app::on_blocking_pool(app, "Sign-in task failed: ", [account = account_of(app, lock)]() -> Outcome {
      return answer(chatgpt::desktop_sign_in(account));
    });
  };
  auto sign_out = [lock](framework::AppHandle app) -> app::Pending {
    return app::on_blocking_pool(app, "Sign-out task failed: ", [account = account_of(app, lock)]() -> Outcome {
      return answer(chatgpt::desktop_sign_out(account));
    });
  };
  auto ask = [lock](framework::AppHandle app, ChatGptAskRequest request) -> app::Pending {
    return app::on_blocking_pool(app, "ChatGPT ask task failed: ",
                                   [account = account_of(app, lock), request = std::move(request)]() -> Outcome {
                                     // Does not go through `answer`, because an ask's result is
                                     // converted by `chatgpt::to_json` and not by the one in
                                     // `oauth`.
                                     auto result = chatgpt::desktop_ask(account, request);
                                     if (!result) return std::unexpected(Json(result.error()));
                                     return chatgpt::to_json(*result);
                                   });
  };
  // The lambdas are copied into the table, and each copy holds a reference to the lock, so it
  // outlives this function.
  app::Installs install;
  install(bodies.set("agent_local_models", &local_models));
  install(bodies.set("agent_local_ask", &local_ask));
  install(bodies.set("chatgpt_status", status));
  install(bodies.set("chatgpt_sign_in", sign_in));
  install(bodies.set("chatgpt_sign_out", sign_out));
  install(bodies.set("chatgpt_ask", ask));
  return install.result();
}

}  // namespace quillora::commands_chatgpt
