#include "chatgpt/oauth/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/process.h"
#include "base/tcp_peer.h"
#include "chatgpt/crypto/encoding.h"

namespace quillora::chatgpt::oauth {

namespace {

using Clock = std::chrono::steady_clock;

// Sends the reply in one write and closes. What the browser sent after its
// request line and has already arrived is read away first: closing on
// unread data resets the connection, which can cost the browser the reply.
void answer(base::UniqueFd connection, std::string_view reply) {
  (void)::send(connection.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
  (void)::shutdown(connection.get(), SHUT_WR);
  char sink[4096];
  for (std::size_t drained = 0; drained < (64u << 10);) {
    const ssize_t n = ::recv(connection.get(), sink, sizeof sink, MSG_DONTWAIT);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The second white-space separated word of the request line; "/" when the
// line has fewer than two.
std::string_view request_target(std::string_view line) {
  std::string_view words[2];
  std::size_t count = 0;
  std::size_t at = 0;
  while (count < 2) {
    while (at < line.size() && is_ascii_space(line[at])) ++at;
    if (at == line.size()) break;
    const std::size_t start = at;
    while (at < line.size() && !is_ascii_space(line[at])) ++at;
    words[count++] = line.substr(start, at - start);
  }
  return count == 2 ? words[1] : std::string_view("/");
}

struct CallbackQuery {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
};

CallbackQuery parse_query(std::string_view query) {
  CallbackQuery parsed;
  while (true) {
    const auto amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    if (const auto equals = part.find('='); equals != std::string_view::npos) {
      const std::string_view key = part.substr(0, equals);
      const std::string_view value = part.substr(equals + 1);
      // A later occurrence replaces an earlier one.
      if (key == "code") parsed.code = crypto::url_decode(value);
      if (key == "state") parsed.state = crypto::url_decode(value);
      if (key == "error") parsed.error = crypto::url_decode(value);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return parsed;
}

}  // namespace

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

std::expected<CallbackListener, std::string> CallbackListener::open() {
  base::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (!socket || ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), SOMAXCONN) != 0) {
    return std::unexpected(fmt::format("Failed to bind 127.0.0.1 loopback: {}", base::error_text(errno)));
  }
  socklen_t length = sizeof address;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(base::error_text(errno));
  }
  const int flags = ::fcntl(socket.get(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected(base::error_text(errno));
  }
  return CallbackListener(std::move(socket), ntohs(address.sin_port));
}

std::string CallbackListener::redirect_uri() const { return fmt::format("http://127.0.0.1:{}/callback", port_); }

namespace {

// A connection whose request line is still coming in.
struct Waiting {
  base::UniqueFd connection;
  std::string received;
  Clock::time_point deadline;
};

}  // namespace

std::expected<std::string, std::string> CallbackListener::wait_for_code(std::string_view state,
                                                                       Clock::time_point started,
                                                                       const CallbackLimits& limits,
                                                                       std::stop_token stop) {
  const auto deadline = started + limits.wait;
  const uid_t own_user = ::geteuid();
  std::vector<Waiting> waiting;

  // What one complete request line comes to: nothing while the wait goes
  // on, else the sign-in's end.
  auto serve = [&](base::UniqueFd connection,
                   std::string_view line) -> std::optional<std::expected<std::string, std::string>> {
    const std::string_view target = request_target(line);
    const auto question = target.find('?');
    const std::string_view path = target.substr(0, question);
    if (path != "/callback") {
      answer(std::move(connection), kNotFoundReply);
      return std::nullopt;
    }
    const CallbackQuery query =
        parse_query(question == std::string_view::npos ? std::string_view() : target.substr(question + 1));
    // The state first: an error parameter from someone who does not know it
    // must not end the sign-in, nor may a wrong guess.
    if (!equal_in_constant_time(query.state.value_or(""), state)) {
      answer(std::move(connection), kStateMismatchReply);
      return std::nullopt;
    }
    if (query.error && !query.error->empty()) {
      answer(std::move(connection), kDeniedReply);
      return std::unexpected(fmt::format("ChatGPT sign-in failed: {}", *query.error));
    }
    if (!query.code || query.code->empty()) {
      answer(std::move(connection), kMissingCodeReply);
      return std::unexpected("ChatGPT sign-in failed: missing authorization code.");
    }
    answer(std::move(connection), kSignedInReply);
    return std::expected<std::string, std::string>(*query.code);
  };

  for (;;) {
    if (stop.stop_requested()) return std::unexpected(std::string(kStopped));
    auto now = Clock::now();
    if (now >= deadline) return std::unexpected(std::string(kTimedOut));

    // Several at once: a peer that connects and stays silent holds only
    // its own slot, never the browser's callback.
    std::vector<pollfd> entries;
    const bool room = waiting.size() < limits.max_connections;
    if (room) entries.push_back({socket_.get(), POLLIN, 0});
    auto wake = std::min(deadline, now + kPollSlice);
    for (const auto& each : waiting) {
      entries.push_back({each.connection.get(), POLLIN, 0});
      wake = std::min(wake, each.deadline);
    }
    const auto left = std::max(std::chrono::ceil<std::chrono::milliseconds>(wake - now), std::chrono::milliseconds(0));
    const int ready = ::poll(entries.data(), entries.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) {
      return std::unexpected(fmt::format("Loopback listener failed: {}", base::error_text(errno)));
    }
    now = Clock::now();

    const std::size_t first = room ? 1 : 0;
    std::vector<Waiting> still;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      Waiting& each = waiting[i];
      const bool readable = ready > 0 && entries[first + i].revents != 0;
      if (!readable) {
        if (now >= each.deadline) {
          answer(std::move(each.connection), kNotFoundReply);
        } else {
          still.push_back(std::move(each));
        }
        continue;
      }
      char buffer[4096];
      const std::size_t room_left = limits.max_line - each.received.size();
      const ssize_t n = ::recv(each.connection.get(), buffer, std::min(sizeof buffer, room_left), MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
        still.push_back(std::move(each));
        continue;
      }
      // The end of the stream or an error ends the line early with what
      // came so far.
      std::optional<std::string> line;
      if (n <= 0) {
        line = std::move(each.received);
      } else {
        each.received.append(buffer, static_cast<std::size_t>(n));
        if (const auto line_feed = each.received.find('\n'); line_feed != std::string::npos) {
          line = each.received.substr(0, line_feed + 1);
        } else if (each.received.size() >= limits.max_line) {
          answer(std::move(each.connection), kNotFoundReply);
          continue;
        }
      }
      if (!line) {
        still.push_back(std::move(each));
        continue;
      }
      if (auto end = serve(std::move(each.connection), *line)) return std::move(*end);
    }
    waiting = std::move(still);

    if (!room || ready <= 0 || entries[0].revents == 0) continue;
    base::UniqueFd connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!connection) {
      const int error = errno;
      // Nothing waiting after all, or a client that gave up before we got
      // to it.
      if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED) continue;
      return std::unexpected(fmt::format("Loopback listener failed: {}", base::error_text(error)));
    }
    // Another local user must not be able to complete (or end) our
    // sign-in with a code of theirs: only our own user's peers are heard.
    const auto owner = base::local_peer_uid(connection.get());
    if (!owner || *owner != own_user) {
      answer(std::move(connection), kNotFoundReply);
      continue;
    }
    waiting.push_back({std::move(connection), std::string(), now + limits.per_connection});
  }
}

}  // namespace quillora::chatgpt::oauth
