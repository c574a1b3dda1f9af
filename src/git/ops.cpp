/*
 * Checks a repository URL and makes it the address of the remote "origin". validate_remote_url
 * trims and screens the text, then check_form tests the scheme and host. set_origin_remote starts
 * git only once that has passed, and hands on the trimmed URL, not the caller's text. Failures
 * come back as message text.
 */
#include "git/ops.h"

#include <fmt/format.h>

#include "base/text.h"

namespace quillora::git::ops {

namespace {

// Decodes whole characters, since white space outside ASCII takes several bytes.
bool has_white_space_or_control(std::string_view text) {
  for (std::size_t offset = 0; offset < text.size();) {
    const base::Utf8Step step = base::decode_utf8_step(text, offset);
    if (base::is_white_space(step.scalar) || base::is_control(step.scalar)) return true;
    offset += step.length;
  }
  return false;
}

// The host of an https:// or ssh:// URL after its scheme: the authority
// (up to the first "/"), after any user name, before any port.
std::string_view authority_host(std::string_view rest) {
  std::string_view authority = rest.substr(0, rest.find('/'));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return authority.substr(0, authority.find(':'));
}

std::expected<void, std::string> check_form(std::string_view url) {
  for (std::string_view scheme : {"https://", "ssh://"}) {
    if (!url.starts_with(scheme)) continue;
    std::string_view host = authority_host(url.substr(scheme.size()));
    // A host starting with "-" could be taken for an option by the ssh program that git runs.
    if (host.empty() || host.starts_with('-')) return std::unexpected("Repository URL must include a valid host");
    return {};
  }
  if (url.starts_with("git@")) {
    std::string_view rest = url.substr(4);
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return std::unexpected("SSH repository URL must include host:path");
    std::string_view host = rest.substr(0, colon);
    if (host.empty() || host.starts_with('-') || colon + 1 == rest.size()) {
      return std::unexpected("SSH repository URL must include a valid host:path");
    }
    return {};
  }
  return std::unexpected("Repository URL must start with https://, ssh://, or git@");
}

}  // namespace

std::expected<std::string, std::string> validate_remote_url(std::string_view url) {
  const std::string_view trimmed = base::trim(url);
  if (trimmed.empty()) return std::unexpected("Repository URL must not be empty");
  if (trimmed.starts_with('-')) return std::unexpected("Repository URL must not start with '-'");
  if (has_white_space_or_control(trimmed)) {
    return std::unexpected("Repository URL must not contain whitespace or control characters");
  }
  if (auto form = check_form(trimmed); !form) return std::unexpected(form.error());
  return std::string(trimmed);
}

std::expected<std::string, std::string> set_origin_remote(const Git& git, const std::filesystem::path& root,
                                                          std::string_view url) {
  auto validated = validate_remote_url(url);
  if (!validated) return validated;
  auto existing = run_in(git, root, {"remote", "get-url", "origin"});
  // A get-url run that could not start also selects "add"; the run below then reports whatever is
  // still wrong.
  const char* verb = existing && existing->status.success() ? "set-url" : "add";
  auto changed = run_in(git, root, {"remote", verb, "origin", *validated});
  if (!changed) return std::unexpected(fmt::format("git remote failed: {}", changed.error().text));
  if (!changed->status.success()) return std::unexpected(error_output(*changed));
  return validated;
}

}  // namespace quillora::git::ops
