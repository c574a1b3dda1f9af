/*
 * Runs curl as a child process for one HTTP exchange and turns what it prints into JSON or an
 * error kind. The arguments make curl print the status after the body, so send() starts it,
 * exchange() moves the bytes both ways, and read_reply() takes the two apart again. Both request
 * functions end in send(), and models() goes through endpoint(), request() and model_ids(),
 * passing on the first error it meets.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>

#include <fmt/format.h>

#include "base/curl.h"
#include "base/process.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "base/url.h"
#include "local_model/body_text.h"
#include "local_model/client.h"

namespace quillora::local_model {

namespace {

using Kind = LocalModelError::Kind;

bool set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Kills curl's group and reaps it, so a failed call leaves no child behind.
LocalModelError abandon(base::Child& child, Kind kind) {
  // The kill comes before the wait: a curl still busy with the server would otherwise hold the
  // caller until its own time limit.
  child.kill_group(SIGKILL);
  child.wait();
  return LocalModelError(kind);
}

// Feeds `body` to curl's standard input and collects its standard output
// in one poll loop, holding the capture to the reply cap.
std::expected<std::string, LocalModelError> exchange(base::Child& child, std::string_view body, bool with_body) {
  base::UniqueFd input = child.take_stdin();
  base::UniqueFd output = child.take_stdout();
  // Without a body there is nothing to write, so the loop below starts with the output alone.
  if (!with_body) input.reset();
  // Both ends must not block: a write larger than the pipe's free room would stall here while curl
  // may itself be waiting for its output to be read.
  if ((input.valid() && !set_nonblocking(input.get())) || !set_nonblocking(output.get())) {
    return std::unexpected(abandon(child, with_body ? Kind::SendFailed : Kind::ReadFailed));
  }

  std::string printed;
  char buffer[64 * 1024];
  while (input.valid() || output.valid()) {
    // Closed descriptors are left out, so the positions shift. Once the body is sent, the output
    // is at 0 and input_slot stays -1.
    pollfd fds[2];
    nfds_t count = 0;
    int output_slot = -1;
    int input_slot = -1;
    if (output.valid()) {
      output_slot = static_cast<int>(count);
      fds[count++] = pollfd{output.get(), POLLIN, 0};
    }
    if (input.valid()) {
      input_slot = static_cast<int>(count);
      fds[count++] = pollfd{input.get(), POLLOUT, 0};
    }
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(abandon(child, Kind::ReadFailed));
    }
    // Tests for any event, not just POLLOUT, so that an error on the pipe reaches write() and is
    // reported instead of waking poll again and again.
    if (input_slot >= 0 && fds[input_slot].revents != 0) {
      const ssize_t n = ::write(input.get(), body.data(), body.size());
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n < 0) return std::unexpected(abandon(child, Kind::SendFailed));
      // A write may take just part of the body; the rest waits for the next round.
      body.remove_prefix(static_cast<std::size_t>(n));
      // Closing the pipe is what tells curl that the body is complete, since "@-" reads up to the
      // end of input. An empty body gets here too, after a write of 0 bytes.
      if (body.empty()) input.reset();
    }
    // A hang-up without data counts as well, so that read() returns 0 and the output is closed,
    // which lets the loop end.
    if (output_slot >= 0 && fds[output_slot].revents != 0) {
      const ssize_t n = ::read(output.get(), buffer, sizeof buffer);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n < 0) return std::unexpected(abandon(child, Kind::ReadFailed));
      if (n == 0) {
        output.reset();
        continue;
      }
      printed.append(buffer, static_cast<std::size_t>(n));
      // The largest capture let through is 2,097,152 + 7 = 2,097,159 bytes; one more ends the
      // call.
      if (printed.size() > kMaxReplyBytes + kStatusLineBytes) {
        return std::unexpected(abandon(child, Kind::NoResponse));
      }
    }
  }
  return printed;
}

// An optional "+" and then only digits, at most 65535.
std::optional<std::uint16_t> parse_status(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so value is at most 65535 before the next step and 65535 * 10 + 9
    // cannot overflow.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::vector<std::string> curl_arguments(std::string_view url, bool with_body) {
  // "--noproxy *" matters because the child gets the context's environment, which may name a
  // proxy. The "-w" text starts with a line feed so that read_reply can find the status behind a
  // body of whatever form.
  std::vector<std::string> args = base::curl_arguments({"-sS", "--noproxy", "*", "--proto", "=http,https",
                                                        "--connect-timeout", "4", "--max-time", "120",
                                                        "--max-filesize", "2097152", "-w", "\n%{http_code}", "--url",
                                                        std::string(url)});
  // The name is pinned to both loopback addresses, so it is never looked up.
  if (auto parsed = base::parse_url(url); parsed && parsed->host == "localhost") {
    const std::uint16_t port = parsed->port_or_known_default().value_or(parsed->scheme == "https" ? 443 : 80);
    args.emplace_back("--resolve");
    args.push_back(fmt::format("localhost:{}:127.0.0.1,[::1]", port));
  }
  // "--data-binary" makes the request a POST and sends the bytes as they are; plain "--data" would
  // strip line feeds from a file.
  if (with_body) {
    for (const char* arg : {"--header", "Content-Type: application/json", "--data-binary", "@-"}) {
      args.emplace_back(arg);
    }
  }
  return args;
}

std::expected<nlohmann::json, LocalModelError> read_reply(std::string_view printed) {
  const std::string text = base::decode_lossy(printed);
  // Searches from the end because the body may hold line feeds of its own. For "[1]\n200" the body
  // is "[1]" and the status 200.
  const std::size_t split = text.rfind('\n');
  if (split == std::string::npos) return std::unexpected(LocalModelError(Kind::InvalidResponse));
  const auto status = parse_status(std::string_view(text).substr(split + 1));
  if (!status) return std::unexpected(LocalModelError(Kind::InvalidResponse));
  // The status is judged before the body is parsed, so an error page that is not JSON is still
  // reported with its status.
  if (*status < 200 || *status > 299) return std::unexpected(LocalModelError::http(*status));
  // The last argument turns exceptions off; bad JSON comes back as a discarded value.
  nlohmann::json value = nlohmann::json::parse(std::string_view(text).substr(0, split), nullptr, false);
  if (value.is_discarded()) return std::unexpected(LocalModelError(Kind::InvalidJson));
  return value;
}

namespace {

// GETs `url`, or POSTs `body_text` when there is one.
std::expected<nlohmann::json, LocalModelError> send(const base::Context& context, std::string_view url,
                                                    std::optional<std::string_view> body_text,
                                                    std::stop_token stop) {
  // A body that is present but empty still makes a POST; just a missing one makes a GET.
  const bool with_body = body_text.has_value();
  const std::string_view text = with_body ? *body_text : std::string_view();

  base::Command command(context.tools.curl, curl_arguments(url, with_body));
  command.env_base(context.environment);
  command.in = base::Stdio::pipe();
  command.out = base::Stdio::pipe();
  command.err = base::Stdio::null();
  // A group of its own, so a kill reaches whatever curl started.
  command.group = base::ProcessGroup::kNewGroup;

  auto child = base::spawn(command, stop);
  if (!child) return std::unexpected(LocalModelError(Kind::ClientFailed));
  auto printed = exchange(*child, text, with_body);
  // A stop ends curl, which may break the exchange first: it still counts as the stop.
  if (child->stopped()) return std::unexpected(LocalModelError(Kind::Interrupted));
  if (!printed) return std::unexpected(printed.error());
  // Both pipes are closed by now, so curl is not held up by unread output while it is waited for.
  const base::ExitStatus status = child->wait();
  // Asked again because the stop may have come after the exchange ended, while curl was still
  // exiting.
  if (child->stopped()) return std::unexpected(LocalModelError(Kind::Interrupted));
  if (!status.success()) return std::unexpected(LocalModelError(Kind::NoResponse));
  return read_reply(*printed);
}

}  // namespace

std::expected<nlohmann::json, LocalModelError> request(const base::Context& context, std::string_view url,
                                                       const std::optional<nlohmann::json>& body,
                                                       std::stop_token stop) {
  // The temporary text lives until the whole call has returned, which the view taken by
  // request_text relies on.
  if (body) return request_text(context, url, compact_text(*body), stop);
  return send(context, url, std::nullopt, stop);
}

std::expected<nlohmann::json, LocalModelError> request_text(const base::Context& context, std::string_view url,
                                                            std::string_view body_text, std::stop_token stop) {
  return send(context, url, body_text, stop);
}

std::expected<std::vector<std::string>, LocalModelError> model_ids(const nlohmann::json& reply) {
  const auto data = reply.is_object() ? reply.find("data") : reply.end();
  // The object test comes first so that data is used as a member just when the reply can have one.
  // An empty array passes and gives an empty list.
  if (!reply.is_object() || data == reply.end() || !data->is_array()) {
    return std::unexpected(LocalModelError(Kind::NoModelList));
  }
  std::vector<std::string> ids;
  for (const auto& element : *data) {
    // One odd entry is skipped rather than failing the whole list.
    if (!element.is_object()) continue;
    const auto id = element.find("id");
    if (id == element.end() || !id->is_string()) continue;
    const auto& text = id->get_ref<const std::string&>();
    if (text.empty() || text.ends_with(":cloud") || text.ends_with("-cloud")) continue;
    ids.push_back(text);
  }
  // Sorting must come first, as unique drops just neighbouring duplicates: b, a, b becomes a, b, b
  // and then a, b.
  std::ranges::sort(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::expected<std::vector<std::string>, LocalModelError> models(const base::Context& context,
                                                                std::string_view base_url, std::stop_token stop) {
  auto url = endpoint(base_url, "models");
  if (!url) return std::unexpected(url.error());
  auto reply = request(context, *url, std::nullopt, stop);
  if (!reply) return std::unexpected(reply.error());
  return model_ids(*reply);
}

}  // namespace quillora::local_model
