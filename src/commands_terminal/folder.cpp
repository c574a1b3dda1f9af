#include "commands_terminal/folder.h"

#include "base/url.h"
#include "commands_terminal/terminals.h"
#include "framework/core/embedded.h"
#include "app/desktop.h"

namespace quillora::commands_terminal {

namespace {

bool may_own_a_page(std::string_view label) { return label == "main" || label.starts_with("document-"); }

std::unexpected<std::string> refused() { return std::unexpected(std::string(kNotAvailable)); }

}  // namespace

bool owns_document(std::string_view label, std::string_view window_url, std::optional<std::string_view> session_url) {
  if (!may_own_a_page(label)) return false;
  auto shown = base::parse_url(window_url);
  if (!shown) return false;
  if (!session_url) return shown->scheme == framework::kEmbeddedScheme && shown->host == framework::kEmbeddedHost;
  auto own = base::parse_url(*session_url);
  return own && base::same_origin(*shown, *own) && shown->path == own->path && shown->query == own->query;
}

std::expected<std::filesystem::path, std::string> folder(const framework::AppHandle& app,
                                                         const framework::Window& window) {
  const std::string& label = window.label();
  if (!may_own_a_page(label)) return refused();
  auto url = window.current_url();
  if (!url) return refused();
  auto* desktop = app.try_state<Desktop>();
  auto* terminals = app.try_state<Terminals>();
  if (desktop == nullptr || terminals == nullptr) return refused();
  if (desktop->quitting.load(std::memory_order_acquire)) return refused();
  return desktop->sessions.with_locked(
      [&](session::SessionTable::Map& sessions) -> std::expected<std::filesystem::path, std::string> {
        auto it = sessions.find(label);
        if (it != sessions.end()) {
          session::Session& session = it->second;
          if (!owns_document(label, *url, session.url()) || !session.is_running()) return refused();
          auto parent = session.path().parent_path();
          if (parent.empty() || parent == session.path()) return refused();
          return parent;
        }
        if (!owns_document(label, *url, std::nullopt)) return refused();
        auto home = terminals->context().home();
        if (!home) return refused();
        return *home;
      });
}

}  // namespace quillora::commands_terminal
