/*
 * Turns capabilities and permission manifests into two tables of grants by command, allowed and
 * denied, and decides from them whether a call may go ahead. Resolving sorts the capabilities,
 * follows each permission reference through default sets down to single commands, and compiles the
 * patterns into grants. The first error ends it, so no half-filled table is returned. A check
 * afterwards only reads: denied grants are tried first, then the allowed ones that fit the caller
 * are collected.
 */
#include "config/acl.h"

#include "config/commands.h"

#include "base/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <ranges>

namespace quillora::config {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
// Permission sets may name other sets; a chain this long can only be a loop.
constexpr int kMaxSetDepth = 8;

struct PermissionRef {
  std::string manifest;
  std::string identifier;
};

PermissionRef split_reference(std::string_view reference) {
  // The split is at the last colon because manifest names may contain colons themselves:
  // "core:window:allow-start-dragging" gives manifest "core:window" and identifier
  // "allow-start-dragging". A reference without a colon, such as "allow-open-document", belongs to
  // the application's manifest.
  const auto colon = reference.rfind(':');
  if (colon == std::string_view::npos) {
    return {std::string(kAppManifestKey), std::string(reference)};
  }
  return {std::string(reference.substr(0, colon)), std::string(reference.substr(colon + 1))};
}

// Fills the two maps it is given and keeps only references, so the manifests and maps must outlive
// it. After an error the maps may hold part of a capability's grants, and the caller has to drop
// them.
class Resolver {
 public:
  Resolver(const Manifests& manifests, GrantMap& allowed, GrantMap& denied)
      : manifests_(manifests), allowed_(allowed), denied_(denied) {}

  std::expected<void, std::string> grant(const Capability& capability) {
    for (const auto& reference : capability.permissions) {
      if (auto done = grant_reference(capability, split_reference(reference), 0); !done) {
        return std::unexpected(fmt::format("capability {}: {}", capability.identifier, done.error()));
      }
    }
    return {};
  }

 private:
  std::expected<void, std::string> grant_reference(const Capability& capability, const PermissionRef& reference,
                                                   int depth) {
    // References start at depth 0 and each default set adds one, so depths 0 to 8 pass and 9
    // fails. A set that names itself ends here instead of recursing for ever.
    if (depth > kMaxSetDepth) {
      return std::unexpected(fmt::format("permission set {}:{} nests too deeply", reference.manifest,
                                         reference.identifier));
    }
    const auto manifest = manifests_.find(reference.manifest);
    if (manifest == manifests_.end()) {
      return std::unexpected(fmt::format("unknown permission manifest {}", reference.manifest));
    }
    // "default" is taken as the set before permissions are looked up, so a single permission of
    // that name would never be reached.
    if (reference.identifier == "default") {
      if (!manifest->second.default_set) {
        return std::unexpected(fmt::format("manifest {} has no default permission set", reference.manifest));
      }
      for (const auto& member : manifest->second.default_set->members) {
        // A bare member belongs to the same manifest.
        PermissionRef next = member.find(':') == std::string::npos ? PermissionRef{reference.manifest, member}
                                                                    : split_reference(member);
        if (auto done = grant_reference(capability, next, depth + 1); !done) {
          return done;
        }
      }
      return {};
    }
    const auto permission = manifest->second.permissions.find(reference.identifier);
    if (permission == manifest->second.permissions.end()) {
      return std::unexpected(fmt::format("unknown permission {}:{}", reference.manifest, reference.identifier));
    }
    // Grants are appended, so several capabilities can add to the same command. Indexing creates
    // the entry even if the capability is neither local nor remote, and check treats such an empty
    // list as no match.
    for (const auto& command : permission->second.allow) {
      if (auto done = add_grants(allowed_[command_key(reference.manifest, command)], capability); !done) {
        return done;
      }
    }
    for (const auto& command : permission->second.deny) {
      if (auto done = add_grants(denied_[command_key(reference.manifest, command)], capability); !done) {
        return done;
      }
    }
    return {};
  }

  // One grant per execution context: local content first, then each remote
  // URL pattern. Patterns are compiled here, once, never per request.
  static std::expected<void, std::string> add_grants(std::vector<Grant>& grants, const Capability& capability) {
    // Builds one grant with its own compiled copies of the window and web view patterns, since
    // every context is stored as a separate grant.
    auto make = [&](std::optional<UrlPattern> remote) -> std::expected<Grant, std::string> {
      Grant grant{std::move(remote), {}, {}};
      // The pairs hold pointers, so the one loop body writes straight into the grant's two lists.
      for (const auto& [patterns, globs] : {std::pair{&capability.windows, &grant.windows},
                                            std::pair{&capability.webviews, &grant.webviews}}) {
        for (const auto& pattern : *patterns) {
          auto glob = Glob::compile(pattern);
          if (!glob) {
            return std::unexpected(glob.error());
          }
          globs->push_back(std::move(*glob));
        }
      }
      return grant;
    };
    // A capability that is local and lists one URL, such as "session-pages", yields two grants for
    // each command. "embedded-interface" yields one.
    if (capability.local) {
      auto grant = make(std::nullopt);
      if (!grant) {
        return std::unexpected(grant.error());
      }
      grants.push_back(std::move(*grant));
    }
    for (const auto& url : capability.remote_urls) {
      auto pattern = UrlPattern::compile(url);
      if (!pattern) {
        return std::unexpected(pattern.error());
      }
      auto grant = make(std::move(*pattern));
      if (!grant) {
        return std::unexpected(grant.error());
      }
      grants.push_back(std::move(*grant));
    }
    return {};
  }

  const Manifests& manifests_;
  GrantMap& allowed_;
  GrantMap& denied_;
};

}  // namespace

std::vector<Capability> built_in_capabilities() {
  const std::vector<std::string> windows{"main", "document-*"};
  const std::vector<std::string> window_permissions{
      "core:window:allow-start-dragging", "core:window:allow-toggle-maximize",
      "core:window:allow-internal-toggle-maximize"};

  // The web view list is empty in both capabilities, so they match by window label alone.
  Capability embedded{"embedded-interface", windows, {}, true, {}, {"core:default"}};
  embedded.permissions.insert(embedded.permissions.end(), window_permissions.begin(), window_permissions.end());
  Capability session{"session-pages", windows, {}, true, {"http://127.0.0.1:*"}, window_permissions};
  const auto terminals = terminal_commands();
  for (std::string_view command : application_commands()) {
    const std::string allow = permission_identifier("allow", command);
    // Terminal commands are left out of the embedded interface only; session pages get the allow
    // permission of every application command.
    if (std::ranges::find(terminals, command) == terminals.end()) {
      embedded.permissions.push_back(allow);
    }
    session.permissions.push_back(allow);
  }
  return {std::move(embedded), std::move(session)};
}

// Local and remote grants never stand in for each other: a local origin needs a grant without a
// pattern, and a remote one needs a pattern that matches its URL.
bool Grant::matches_origin(const framework::Origin& origin) const {
  if (origin.is_local()) {
    return is_local();
  }
  return remote && remote->matches(origin.url);
}

// One match in either list is enough. A grant with both lists empty matches no caller.
bool Grant::matches_labels(std::string_view window_label, std::string_view webview_label) const {
  return std::ranges::any_of(windows, [&](const Glob& glob) { return glob.matches(window_label); }) ||
         std::ranges::any_of(webviews, [&](const Glob& glob) { return glob.matches(webview_label); });
}

std::expected<CapabilityTable, std::string> CapabilityTable::resolve(const Manifests& manifests,
                                                                     std::vector<Capability> capabilities) {
  CapabilityTable table;
  table.manifests_ = manifests;
  table.has_app_manifest_ = manifests.contains(kAppManifestKey);
  // The order of capabilities decides the order of grants under each command. The stable sort
  // keeps capabilities with equal identifiers in the order they were given.
  std::ranges::stable_sort(capabilities, {}, &Capability::identifier);
  // The resolver reads the table's own copy of the manifests and writes into its maps, so it is
  // used only while this local table is in place.
  Resolver resolver(table.manifests_, table.allowed_, table.denied_);
  for (const auto& capability : capabilities) {
    if (auto done = resolver.grant(capability); !done) {
      return std::unexpected(done.error());
    }
  }
  return table;
}

std::expected<CapabilityTable, std::string> CapabilityTable::built_in() {
  return resolve(all_manifests(), built_in_capabilities());
}

std::expected<std::vector<const Grant*>, std::string> CapabilityTable::check(std::string_view key,
                                                                             std::string_view window_label,
                                                                             std::string_view webview_label,
                                                                             const framework::Origin& origin) const {
  // A denial looks at the origin alone, not at the labels: a command denied for one window is
  // refused to every window with a matching origin, whatever the allowed list says.
  if (const auto denied = denied_.find(key); denied != denied_.end()) {
    if (std::ranges::any_of(denied->second, [&](const Grant& grant) { return grant.matches_origin(origin); })) {
      return std::unexpected(acl_refusal(key));
    }
  }
  std::vector<const Grant*> matching;
  if (const auto allowed = allowed_.find(key); allowed != allowed_.end()) {
    for (const auto& grant : allowed->second) {
      if (grant.matches_origin(origin) && grant.matches_labels(window_label, webview_label)) {
        // The pointers lead into the table's own lists, so they are valid only as long as the
        // table is.
        matching.push_back(&grant);
      }
    }
  }
  // Without a manifest of its own the application's commands would pass
  // unchecked; with one, every command needs a matching grant.
  const bool framework_command = key.starts_with(kPluginPrefix);
  // An empty result is a success in one case only: an application command when there is no
  // application manifest. Keys that start with "plugin:" need a grant either way.
  if (matching.empty() && (framework_command || has_app_manifest_)) {
    return std::unexpected(acl_refusal(key));
  }
  return matching;
}

// The name comes from the page: quoted short, however long it was sent.
std::string acl_refusal(std::string_view key) { return fmt::format("Command {} not allowed by ACL", base::clipped(key)); }

}  // namespace quillora::config
