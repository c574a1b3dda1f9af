/*
 * Binds command names to the presenting functions and turns their results into JSON answers. The
 * PDF dialog and the PDF write run on the blocking pool, while listing displays and forgetting a
 * ticket answer directly. The two presentation commands return the pending answer of the lifecycle
 * functions, mapped to an outcome.
 */
#include "commands_present/register.h"

#include "app/runtime.h"
#include "commands_present/displays.h"
#include "commands_present/lifecycle.h"
#include "commands_present/pdf.h"
#include "diagnostics/diagnostics.h"

namespace quillora::commands_present {

namespace {

using app::Outcome;
using app::Pending;
using Json = nlohmann::ordered_json;

}  // namespace

std::expected<void, std::string> register_commands(app::CommandBodies& bodies) {
  app::Installs install;
  install(bodies.set("list_displays", [](framework::Window window) -> Outcome {
    Json out = Json::array();
    for (const auto& display : list_displays(window)) out.push_back(present::to_json(display));
    return out;
  }));
  install(bodies.set("choose_pdf", [](framework::AppHandle app, framework::Window window, std::string name) -> Pending {
    // The window and the name are captured by value because the job runs after this body has
    // returned.
    return app::on_blocking_pool(app, "", [window, name = std::move(name)]() -> Outcome {
      auto ticket = choose_pdf(window, name);
      // Three answers reach the page: an error rejects the call, a cancelled dialog gives null,
      // and a chosen file gives its ticket as a string.
      if (!ticket) return std::unexpected(Json(ticket.error()));
      if (!*ticket) return Json(nullptr);
      return Json(**ticket);
    });
  }));
  install(bodies.set("write_pdf", [](framework::AppHandle app, framework::Window window,
                                     app::CallRequest request) -> Pending {
    return app::on_blocking_pool(app, "", [window, request = std::move(request)] {
      return app::done(write_pdf(window, request.payload, request.headers, diagnostics::current()));
    });
  }));
  install(bodies.set("forget_pdf", [](framework::AppHandle, framework::Window window, std::string ticket) -> Outcome {
    // The page gets null whether or not the ticket existed.
    forget_pdf(window, ticket);
    return Json(nullptr);
  }));
  install(bodies.set("present", [](framework::AppHandle, framework::Window window, std::optional<std::string> url,
                                   std::optional<std::string> audience,
                                   std::optional<std::string> presenter) -> Pending {
    return lifecycle::present(window, std::move(url), std::move(audience), std::move(presenter))
        .map([](std::expected<std::expected<void, std::string>, std::string> done) -> Outcome {
          // The result has two layers: an outer error rejects with its own text, and otherwise the
          // inner result decides through `app::done`.
          if (!done) return std::unexpected(Json(done.error()));
          return app::done(*done);
        });
  }));
  install(bodies.set("end_presenting", [](framework::AppHandle, framework::Window window) -> Pending {
    // The result's value is not looked at, so the page gets null in either case.
    return lifecycle::end_presenting(window).map([](std::expected<void, std::string>) -> Outcome {
      return Json(nullptr);
    });
  }));
  return install.result();
}

}  // namespace quillora::commands_present
