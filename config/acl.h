#pragma once

#include "config/manifests.h"
#include "config/patterns.h"
#include "framework/core/ipc.h"

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::config {

// Grants permissions to windows and origins; read only while the table is
// resolved.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = false;
  std::vector<std::string> remote_urls;
  // Application permissions by identifier ("allow-open-document"), framework
  // ones as "manifest:identifier", a default set as "manifest:default".
  std::vector<std::string> permissions;
};

// The application's two capabilities: the embedded interface and session
// pages, both for "main" and "document-*" windows.
std::vector<Capability> built_in_capabilities();

// What the table stores for one command key and one execution context.
struct Grant {
  // None for local content, else the remote URL pattern.
  std::optional<UrlPattern> remote;
  std::vector<Glob> windows;
  std::vector<Glob> webviews;

  bool is_local() const { return !remote.has_value(); }
  bool matches_origin(const framework::Origin& origin) const;
  bool matches_labels(std::string_view window_label, std::string_view webview_label) const;
};

using GrantMap = std::map<std::string, std::vector<Grant>, std::less<>>;

// The resolved capability and permission table. Built once at start-up and
// read-only afterwards, so it may be shared between threads without a lock.
class CapabilityTable {
 public:
  // Resolves the capabilities in the order of their identifiers against the
  // manifests. Fails on an unknown manifest or permission and on a pattern
  // that does not compile.
  static std::expected<CapabilityTable, std::string> resolve(const Manifests& manifests,
                                                             std::vector<Capability> capabilities);
  // The application's table: all manifests and the built-in capabilities.
  static std::expected<CapabilityTable, std::string> built_in();

  // The grants of `key` that match the calling window's label (or web view's
  // label) and origin; refuses with "Command {} not allowed by ACL" when the
  // denied list matches or no allowed grant does.
  std::expected<std::vector<const Grant*>, std::string> check(std::string_view key, std::string_view window_label,
                                                              std::string_view webview_label,
                                                              const framework::Origin& origin) const;

  const GrantMap& allowed() const { return allowed_; }
  const GrantMap& denied() const { return denied_; }
  const Manifests& manifests() const { return manifests_; }
  bool has_app_manifest() const { return has_app_manifest_; }

 private:
  Manifests manifests_;
  GrantMap allowed_;
  GrantMap denied_;
  bool has_app_manifest_ = false;
};

// The text a refused call is rejected with.
std::string acl_refusal(std::string_view key);

}  // namespace quillora::config
