#include "commands_present/register.h"

#include "commands_present/displays.h"
#include "commands_present/lifecycle.h"
#include "commands_present/pdf.h"
#include "diagnostics/diagnostics.h"

namespace quillora::commands_present {

namespace {

using shell::Outcome;
using Json = nlohmann::ordered_json;

Outcome settled(const std::expected<void, std::string>& done) {
  if (!done) return std::unexpected(Json(done.error()));
  return Json(nullptr);
}

}  // namespace

std::expected<void, std::string> register_present_commands(shell::CommandBodies& bodies) {
  std::expected<void, std::string> result;
  auto install = [&](std::expected<void, std::string> installed) {
    if (!installed && result) result = std::move(installed);
  };
  install(bodies.set("list_displays", [](framework::Window window) -> Outcome {
    Json out = Json::array();
    for (const auto& display : list_displays(window)) out.push_back(present::to_json(display));
    return out;
  }));
  install(bodies.set("choose_pdf", [](framework::AppHandle, framework::Window window, std::string name) -> Outcome {
    auto ticket = choose_pdf(window, name);
    if (!ticket) return std::unexpected(Json(ticket.error()));
    if (!*ticket) return Json(nullptr);
    return Json(**ticket);
  }));
  install(bodies.set("write_pdf", [](framework::AppHandle, framework::Window window,
                                     shell::CallRequest request) -> Outcome {
    return settled(write_pdf(window, request.payload, request.headers, diagnostics::current()));
  }));
  install(bodies.set("forget_pdf", [](framework::AppHandle, framework::Window window, std::string ticket) -> Outcome {
    forget_pdf(window, ticket);
    return Json(nullptr);
  }));
  install(bodies.set("present", [](framework::AppHandle, framework::Window window, std::optional<std::string> url,
                                   std::optional<std::string> audience,
                                   std::optional<std::string> presenter) -> Outcome {
    return settled(lifecycle::present(window, url, audience, presenter));
  }));
  install(bodies.set("end_presenting", [](framework::AppHandle, framework::Window window) -> Outcome {
    lifecycle::end_presenting(window);
    return Json(nullptr);
  }));
  return result;
}

}  // namespace quillora::commands_present
