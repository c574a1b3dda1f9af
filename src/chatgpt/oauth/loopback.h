#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

// The sign-in's redirect target: a one-shot HTTP listener on 127.0.0.1
// that answers every request with one short reply and waits for the
// browser to come back to "/callback".
namespace quillora::chatgpt::oauth {

// The listener's replies, each sent in one write.
inline constexpr std::string_view kNotFoundReply = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nNot found";
inline constexpr std::string_view kDeniedReply = "HTTP/1.1 400 Bad Request\r\nContent-Length: 15\r\n\r\nSign-in denied.";
inline constexpr std::string_view kStateMismatchReply =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 15\r\n\r\nState mismatch.";
inline constexpr std::string_view kMissingCodeReply =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 13\r\n\r\nMissing code.";
inline constexpr std::string_view kSignedInReply =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 41\r\n\r\n"
    "Signed in to Quillora. You may close tab.";

inline constexpr std::string_view kTimedOut = "ChatGPT sign-in timed out after 5 minutes.";
inline constexpr std::string_view kStopped = "ChatGPT sign-in stopped: the application is quitting.";

// How long the wait may take, per connection and in all.
struct CallbackLimits {
  // From the moment the browser opener returned.
  std::chrono::milliseconds wait{std::chrono::minutes(5)};
  // Reading one request line; a connection that takes longer gets the 404
  // reply and the wait goes on.
  std::chrono::milliseconds per_connection{std::chrono::seconds(5)};
  // The longest request line, line feed included; a longer one gets the 404
  // reply.
  std::size_t max_line = 8192;
  // Connections of our own user still sending their request line; while
  // that many wait, new ones wait in the system's queue.
  std::size_t max_connections = 16;
};

// The longest the listener sleeps between looks at the deadline and the
// stop.
inline constexpr std::chrono::milliseconds kPollSlice{25};

// Equal lengths and bytes, compared without stopping at the first
// difference.
[[nodiscard]] bool equal_in_constant_time(std::string_view a, std::string_view b);

class CallbackListener {
 public:
  // Listens on 127.0.0.1 at a port the system picks. Fails with "Failed to
  // bind 127.0.0.1 loopback: {}", or the system's text alone when the port
  // cannot be read or the socket made non-blocking.
  [[nodiscard]] static std::expected<CallbackListener, std::string> open();

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}/callback"
  [[nodiscard]] std::string redirect_uri() const;

  // Answers connections, several at once, until one asks for "/callback"
  // with the right state, and gives its decoded code. A peer of another
  // local user gets the 404 reply unheard. The state is checked first (in
  // constant time; a wrong one gets the mismatch reply and the wait goes
  // on), then an "error" parameter, then the code; each of these refusals
  // answers the browser and fails with its text. Every other request gets
  // the 404 reply. Fails with `kTimedOut` once `limits.wait` has passed since
  // `started`, with `kStopped` on a stop, and with "Loopback listener
  // failed: {}" when accepting fails.
  [[nodiscard]] std::expected<std::string, std::string> wait_for_code(std::string_view state,
                                                                     std::chrono::steady_clock::time_point started,
                                                                     const CallbackLimits& limits,
                                                                     std::stop_token stop);

  // Stops listening; a browser that comes back later finds no one.
  void close() { socket_.reset(); }

 private:
  CallbackListener(base::UniqueFd socket, std::uint16_t port) : socket_(std::move(socket)), port_(port) {}

  base::UniqueFd socket_;
  std::uint16_t port_ = 0;
};

}  // namespace quillora::chatgpt::oauth
