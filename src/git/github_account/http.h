#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/environment.h"
#include "base/tools.h"
#include "git/github_account/keychain_records.h"
#include "git/remote.h"

// The client side of GitHub's device sign-in: the client identifier that
// enables it, the requests (each one run of curl), the checks on the
// replies and the polling schedule. Nothing here keeps state or logs.
namespace quillora::git::github_account {

inline constexpr std::string_view kClientIdVariable = "VEXA_GITHUB_CLIENT_ID";

// The client identifier from the environment, read anew on every call:
// trimmed, 8 to 128 ASCII letters, digits or "_"; none otherwise.
[[nodiscard]] std::optional<std::string> configured_id(const base::Environment& environment);

}  // namespace quillora::git::github_account

namespace quillora::git::github_account::http {

// Where GitHub is: scheme and host (and a port in tests) of its web pages
// and of its API, without a trailing "/".
inline constexpr std::string_view kGitHubApiHost = "api.github.com";
struct GitHubHosts {
  std::string web = "https://" + std::string(remote::kGitHubWebHost);
  std::string api = "https://" + std::string(kGitHubApiHost);
};

// The three endpoints, and the page the user approves the device on.
struct Api {
  std::string device_code_url;
  std::string access_token_url;
  std::string user_url;
  std::string device_page;

  [[nodiscard]] static Api from(const GitHubHosts& hosts);
  // GitHub itself.
  [[nodiscard]] static Api default_api() { return from(GitHubHosts{}); }
};

inline constexpr std::string_view kScope = "repo read:user";
inline constexpr std::string_view kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";
inline constexpr std::string_view kUserAgent = "Quillora";
// Reply bytes curl may deliver; past them (plus the status line) curl is
// killed.
inline constexpr std::size_t kMaxReplyBytes = 1'048'576;

using Form = std::vector<std::pair<std::string, std::string>>;
struct Bearer {
  std::string token;
};
using Body = std::variant<Form, Bearer>;

template <class T>
using Result = std::expected<T, AccountError>;

struct Reply {
  std::uint16_t status = 0;
  nlohmann::json body;
};

// The form serialisation of the URL standard: pairs joined by "&", bytes
// other than ASCII letters, digits and "*-._" percent-encoded, space as "+".
[[nodiscard]] std::string form_encode(const Form& form);

// curl's arguments after the program name, for `url` and the body's kind.
[[nodiscard]] std::vector<std::string> curl_arguments(std::string_view url, const Body& body);
// What curl reads on standard input: the encoded form, or one configuration
// line carrying the bearer header.
[[nodiscard]] std::string curl_input(const Body& body);

// Splits curl's output at its last line feed into the JSON body and the
// status code; `kInvalidResponse` for anything else.
[[nodiscard]] Result<Reply> parse_output(std::string_view printed);

// Runs `ToolPaths::curl` once. `kNetwork` when curl cannot start, fails,
// delivers more than `kMaxReplyBytes`, or `stop` ends it.
[[nodiscard]] Result<Reply> request(const base::Context& context, std::string_view url, const Body& body,
                                    std::stop_token stop = {});

// What the page may see of a device code.
struct PublicDevice {
  std::string user_code;
  std::string verification_uri;
  bool operator==(const PublicDevice&) const = default;
};
[[nodiscard]] nlohmann::ordered_json to_json(const PublicDevice& device);

struct DeviceCode {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::uint64_t expires_in = 0;
  std::uint64_t interval = 0;

  [[nodiscard]] PublicDevice public_device() const { return {user_code, verification_uri}; }
};

// Asks for a device code and checks it against `api`.
[[nodiscard]] Result<DeviceCode> start(const base::Context& context, const Api& api, std::string_view client_id,
                                       std::stop_token stop = {});

// Blocks at most the given time; an error ends the polling with it.
using WaitFunction = std::function<std::optional<AccountError>(std::chrono::nanoseconds)>;

// Polls the token endpoint on the device code's schedule (time from the
// context's clock, the pauses through `wait`), then asks for the login.
[[nodiscard]] Result<Credential> wait_for_account(const base::Context& context, const Api& api,
                                                  std::string_view client_id, const DeviceCode& device,
                                                  const WaitFunction& wait, std::stop_token stop = {});

}  // namespace quillora::git::github_account::http
