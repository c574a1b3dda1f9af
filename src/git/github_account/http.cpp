/*
 * Talks to GitHub's device sign-in by running curl and checks each reply before it is used. A
 * request builds the arguments, sends the form or the token through standard input, reads a capped
 * output and splits it into status and JSON. The start call obtains a device code; the waiting
 * call then polls with that code until there is a token, a refusal or the deadline, and a token is
 * exchanged for the account's login. Pauses go through a function of the caller, which can end the
 * polling with its own error.
 */
#include "git/github_account/http.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "base/curl.h"
#include "base/process.h"
#include "base/process_internal.h"
#include "base/text.h"

namespace quillora::git::github_account {

namespace {

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// Spaces around the value are tolerated. What remains must be 8 to 128 ASCII letters, digits or
// underscores; otherwise the identifier counts as not configured.
std::optional<std::string> configured_id(const base::Environment& environment) {
  auto value = environment.get(kClientIdVariable);
  if (!value || !base::is_valid_utf8(*value)) return std::nullopt;
  const std::string_view trimmed = base::trim(*value);
  if (trimmed.size() < 8 || trimmed.size() > 128 || !std::ranges::all_of(trimmed, is_word_char)) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace quillora::git::github_account

namespace quillora::git::github_account::http {

namespace {

using std::chrono::seconds;

// "-w" puts a line feed and at most five digits after the body.
constexpr std::size_t kStatusLineBytes = 6;
// Serves two bounds, both in seconds: the longest lifetime accepted for a device code, and the
// longest interval taken over from a "slow_down" reply.
constexpr std::uint64_t kLongestInterval = 1800;

// These values hold only the error, so one constant can be returned from functions with different
// result types.
const auto kNetwork = std::unexpected(AccountError::kNetwork);
const auto kInvalid = std::unexpected(AccountError::kInvalidResponse);
const auto kAuthorization = std::unexpected(AccountError::kAuthorization);

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper_or_digit(char c) { return is_digit(c) || (c >= 'A' && c <= 'Z'); }
bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// A pipe may take only part of the bytes, so the loop goes on with the rest. An interrupted call
// is repeated; any other failure gives up.
bool write_input(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = base::write_without_sigpipe(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads `fd` to its end; false as soon as more than `cap` bytes came.
bool read_capped(int fd, std::size_t cap, std::string& into) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the loop like the end of the output; the exit status and the parsing
    // decide afterwards whether the reply is usable.
    if (n <= 0) return true;
    into.append(buffer, static_cast<std::size_t>(n));
    // The size is tested after appending, so the text can pass the cap by up to one buffer before
    // the reading stops.
    if (into.size() > cap) return false;
  }
}

// A member that is present and not null.
const nlohmann::json* present(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

struct TokenReply {
  std::optional<std::string> access_token;
  std::optional<std::string> error;
  std::optional<std::uint64_t> interval;
};

// A missing or null member stays empty, but one of the wrong type rejects the whole reply. Which
// members must or must not occur together is decided by the polling loop.
std::optional<TokenReply> read_token_reply(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  TokenReply reply;
  for (auto [name, field] : {std::pair{"access_token", &reply.access_token}, std::pair{"error", &reply.error}}) {
    if (const auto* value = present(body, name)) {
      if (!value->is_string()) return std::nullopt;
      *field = value->get<std::string>();
    }
  }
  if (const auto* value = present(body, "interval")) {
    // Negative numbers and fractions do not pass this test.
    if (!value->is_number_unsigned()) return std::nullopt;
    reply.interval = value->get<std::uint64_t>();
  }
  return reply;
}

// Stricter than the token reply: all five members are required, and null counts as a wrong type.
std::optional<DeviceCode> read_device_code(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  DeviceCode device;
  for (auto [name, field] : {std::pair{"device_code", &device.device_code}, std::pair{"user_code", &device.user_code},
                             std::pair{"verification_uri", &device.verification_uri}}) {
    auto it = body.find(name);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    *field = it->get<std::string>();
  }
  for (auto [name, field] : {std::pair{"expires_in", &device.expires_in}, std::pair{"interval", &device.interval}}) {
    auto it = body.find(name);
    if (it == body.end() || !it->is_number_unsigned()) return std::nullopt;
    *field = it->get<std::uint64_t>();
  }
  return device;
}

// Accepts the form "AB12-CD34". The split is at the first dash, so "ABCD-E-FG" fails because its
// second half still contains one.
bool valid_user_code(std::string_view code) {
  const auto dash = code.find('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view head = code.substr(0, dash);
  const std::string_view rest = code.substr(dash + 1);
  return head.size() == 4 && rest.size() == 4 && std::ranges::all_of(head, is_upper_or_digit) &&
         std::ranges::all_of(rest, is_upper_or_digit);
}

// The allowed characters matter beyond the format: curl_input writes the token between quotes in a
// curl config line, where a quote or a line feed would end the header early.
bool valid_token(std::string_view token) {
  return !token.empty() && token.size() <= 512 && std::ranges::all_of(token, [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_';
         });
}

Result<Credential> fetch_account(const base::Context& context, const Api& api, const std::string& token,
                                 std::stop_token stop) {
  if (!valid_token(token)) return kInvalid;
  auto reply = request(context, api.user_url, Bearer{token}, std::move(stop));
  if (!reply) return std::unexpected(reply.error());
  std::string login;
  if (reply->body.is_object()) {
    auto it = reply->body.find("login");
    if (it != reply->body.end() && it->is_string()) login = it->get<std::string>();
  }
  // A refusal at this point is reported as an invalid response, not as failed authorization, since
  // the token has only just been issued.
  if (!is_success(reply->status)) return kInvalid;
  Credential credential{std::move(login), token};
  if (!credential.valid()) return kInvalid;
  return credential;
}

}  // namespace

// The hosts must come without a trailing slash. The last address is also the one that a device
// reply has to repeat exactly.
Api Api::from(const GitHubHosts& hosts) {
  return Api{hosts.web + "/login/device/code", hosts.web + "/login/oauth/access_token", hosts.api + "/user",
             hosts.web + "/login/device"};
}

// Encodes names and values alike: "a b&c" becomes "a+b%26c". Text outside ASCII is escaped byte by
// byte, so "é" in UTF-8 becomes "%C3%A9".
std::string form_encode(const Form& form) {
  auto encode = [](std::string& out, std::string_view text) {
    for (const char c : text) {
      // A char may be negative, which would not format as two hex digits.
      const auto byte = static_cast<unsigned char>(c);
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '*' || c == '-' || c == '.' ||
          c == '_') {
        out += c;
      } else if (c == ' ') {
        out += '+';
      } else {
        out += fmt::format("%{:02X}", byte);
      }
    }
  };
  std::string out;
  for (const auto& [name, value] : form) {
    if (!out.empty()) out += '&';
    encode(out, name);
    out += '=';
    encode(out, value);
  }
  return out;
}

std::vector<std::string> curl_arguments(std::string_view url, const Body& body) {
  std::vector<std::string> args = base::curl_arguments({"--silent", "--show-error",
                                "--proto",
                                "=https,http",
                                "--connect-timeout",
                                "4",
                                "--max-time",
                                "12",
                                "--max-filesize",
                                std::to_string(kMaxReplyBytes),
                                "--header",
                                "Accept: application/json",
                                "--user-agent",
                                std::string(kUserAgent),
                                "--write-out",
                                "\n%{http_code}",
                                "--url",
                                std::string(url)});
  // Either way the payload comes from standard input, so neither the form nor the token appears in
  // curl's argument list. This choice and the one in curl_input must stay in step.
  if (std::holds_alternative<Form>(body)) {
    args.insert(args.end(), {"--header", "Content-Type: application/x-www-form-urlencoded", "--data-binary", "@-"});
  } else {
    args.insert(args.end(), {"--config", "-"});
  }
  return args;
}

std::string curl_input(const Body& body) {
  if (const auto* form = std::get_if<Form>(&body)) return form_encode(*form);
  return fmt::format("header = \"Authorization: Bearer {}\"\n", std::get<Bearer>(body).token);
}

// Splits at the last line feed, because the body may contain others: a body of {"a":1}, a line
// feed and 200 give that object and status 200.
Result<Reply> parse_output(std::string_view printed) {
  if (!base::is_valid_utf8(printed)) return kInvalid;
  const auto last_line_feed = printed.rfind('\n');
  if (last_line_feed == std::string_view::npos) return kInvalid;
  const std::string_view digits = printed.substr(last_line_feed + 1);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // All the text after the line feed must be digits and fit the 16-bit status; 70000 is refused.
  if (digits.empty() || !std::ranges::all_of(digits, is_digit) || error != std::errc() ||
      end != digits.data() + digits.size() || value > 65535) {
    return kInvalid;
  }
  // Parsing reports errors through a discarded value instead of an exception. An empty body is not
  // JSON either, so such a reply is invalid whatever its status.
  auto body = nlohmann::json::parse(printed.substr(0, last_line_feed), nullptr, false);
  if (body.is_discarded()) return kInvalid;
  return Reply{static_cast<std::uint16_t>(value), std::move(body)};
}

Result<Reply> request(const base::Context& context, std::string_view url, const Body& body, std::stop_token stop) {
  base::Command command(context.tools.curl, curl_arguments(url, body));
  command.env_base(context.environment);
  // A group of its own lets kill_group end curl without touching the application's processes.
  command.group = base::ProcessGroup::kNewGroup;
  command.in = base::Stdio::pipe();
  command.out = base::Stdio::pipe();
  command.err = base::Stdio::null();
  // The stop (the application's quit, or a cancelled flow) kills curl,
  // which closes its output and ends the read below.
  auto child = base::spawn(command, stop);
  if (!child) return kNetwork;
  {
    // The block closes the pipe when it ends. curl reads its input to the end, so with the pipe
    // still open it would wait for more while the code below waits for its output.
    base::UniqueFd input = child->take_stdin();
    if (!write_input(input.get(), curl_input(body))) {
      child->kill_group();
      (void)child->wait();
      return kNetwork;
    }
  }
  std::string printed;
  base::UniqueFd output = child->take_stdout();
  // "--max-filesize" holds only when the server announces the length; a
  // chunked reply is cut off here instead.
  if (!read_capped(output.get(), kMaxReplyBytes + kStatusLineBytes, printed)) {
    // Nobody reads the pipe any more, so curl could block on writing; killing it first keeps the
    // wait short.
    child->kill_group();
    (void)child->wait();
    return kNetwork;
  }
  const base::ExitStatus status = child->wait();
  // The stop is tested beside the exit status, so output cut short by a quit is not parsed as a
  // reply.
  if (child->stopped() || stop.stop_requested() || !status.success()) return kNetwork;
  return parse_output(printed);
}

// Shows the page only what the user needs to approve; the device code used for polling is left
// out.
nlohmann::ordered_json to_json(const PublicDevice& device) {
  return {{"userCode", device.user_code}, {"verificationUri", device.verification_uri}};
}

Result<DeviceCode> start(const base::Context& context, const Api& api, std::string_view client_id,
                         std::stop_token stop) {
  auto reply = request(context, api.device_code_url,
                       Form{{"client_id", std::string(client_id)}, {"scope", std::string(kScope)}}, std::move(stop));
  if (!reply) return std::unexpected(reply.error());
  if (!is_success(reply->status)) return kAuthorization;
  auto device = read_device_code(reply->body);
  if (!device) return kInvalid;
  // The address must equal the configured page, which is the one the flow opens. The lifetime must
  // be 1 to 1800 seconds and the interval no longer than that: 900 with 5 passes, 900 with 901
  // does not. An interval of 0 passes and is raised to 1 when polling starts.
  if (device->verification_uri != api.device_page || !valid_user_code(device->user_code) ||
      device->device_code.empty() || device->device_code.size() > 256 || device->expires_in < 1 ||
      device->expires_in > kLongestInterval || device->interval > device->expires_in) {
    return kInvalid;
  }
  return std::move(*device);
}

// Pauses before every poll, the first included. Replies that mean "not yet" go round the loop
// again; everything else leaves it.
Result<Credential> wait_for_account(const base::Context& context, const Api& api, std::string_view client_id,
                                    const DeviceCode& device, const WaitFunction& wait, std::stop_token stop) {
  const auto now = [&context] { return context.clock->steady_now(); };
  const auto deadline = now() + seconds(device.expires_in);
  std::uint64_t interval = std::max<std::uint64_t>(device.interval, 1);
  const Form form{{"client_id", std::string(client_id)},
                  {"device_code", device.device_code},
                  {"grant_type", std::string(kDeviceGrant)}};
  for (;;) {
    const auto remaining = std::max(deadline - now(), std::chrono::steady_clock::duration::zero());
    const auto pause = seconds(interval);
    // A poll that could come only at or after the deadline is not made; the rest of the time is
    // waited out instead. With a lifetime of 12 and an interval of 5, and quick replies, polls
    // come at 5 and 10, then a pause of 2 ends in expiry.
    if (remaining <= pause) {
      if (auto error = wait(std::chrono::duration_cast<std::chrono::nanoseconds>(remaining))) {
        return std::unexpected(*error);
      }
      return std::unexpected(AccountError::kExpired);
    }
    if (auto error = wait(pause)) return std::unexpected(*error);
    // The pause may have lasted longer than asked, so the clock is read again before a request is
    // spent.
    if (now() >= deadline) return std::unexpected(AccountError::kExpired);

    auto reply = request(context, api.access_token_url, form, stop);
    if (!reply) return std::unexpected(reply.error());
    // Status 400 is let through because its body can carry one of the error words handled below.
    if (!is_success(reply->status) && reply->status != 400) return kAuthorization;
    auto token = read_token_reply(reply->body);
    if (!token) return kInvalid;
    // A token together with an error contradicts itself and is not used.
    if (token->access_token && token->error) return kAuthorization;
    if (token->access_token) return fetch_account(context, api, *token->access_token, stop);
    if (!token->error) return kAuthorization;
    if (*token->error == "authorization_pending") continue;
    if (*token->error == "slow_down") {
      // The longer interval stays for all later polls. From 5 it becomes 10; a reply naming 15
      // makes it 15, one naming 7 leaves 10, and one naming 5000 counts as 1800.
      interval += 5;
      if (token->interval) interval = std::max(interval, std::min(*token->interval, kLongestInterval));
      continue;
    }
    if (*token->error == "expired_token") return std::unexpected(AccountError::kExpired);
    if (*token->error == "access_denied") return std::unexpected(AccountError::kDenied);
    // Any other error word ends the sign-in instead of being polled again.
    return kAuthorization;
  }
}

}  // namespace quillora::git::github_account::http
