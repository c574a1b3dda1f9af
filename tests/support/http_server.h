#pragma once

// A scripted HTTP/1.1 server on 127.0.0.1 for tests of code that talks to
// a web service (through curl or a socket). It listens on an ephemeral
// port, answers one connection at a time on its own thread, closes every
// connection after its reply, records every request, and stops when
// destroyed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "support/patience.h"

namespace quillora::test {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // target before "?"
  std::string query;   // after "?", empty when none
  HttpHeaders headers;  // names as sent, in order
  std::string body;     // after Content-Length or chunked decoding

  // First header of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpReply {
  int status = 200;
  HttpHeaders headers;  // Content-Length (or Transfer-Encoding) and Connection are added
  std::string body;
  // Sends the body in chunks (no Content-Length), as a server that streams.
  bool chunked = false;
  // Waits this long before answering (the server stops waiting when it is
  // destroyed).
  std::chrono::milliseconds delay{0};
  // Closes the connection without a reply, as a server that died.
  bool hang_up = false;

  static HttpReply json(std::string body, int status = 200);
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  // Throws std::runtime_error when it cannot listen.
  LoopbackHttpServer();
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}"
  std::string base_url() const;

  // Replies for `method` and `path` (the target without its query), used in
  // the order given; the last one keeps answering. Unscripted requests get
  // 404 with an empty body.
  void on(std::string method, std::string path, HttpReply reply);
  // A handler that decides each reply; replaces queued replies of the route.
  void on(std::string method, std::string path, Handler handler);

  // Answers every request that no route above matches.
  void on_any(Handler handler);

  std::vector<HttpRequest> requests() const;
  // True once at least `count` requests were recorded.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = kPatience) const;

 private:
  struct Route {
    std::deque<HttpReply> replies;
    Handler handler;
  };

  void serve();
  void handle(int client);
  HttpReply reply_for(const HttpRequest& request);
  // Sleeps up to `delay`; false when the server is stopping.
  bool pause(std::chrono::milliseconds delay) const;

  base::UniqueFd listener_;
  base::UniqueFd wake_read_;
  base::UniqueFd wake_write_;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::map<std::pair<std::string, std::string>, Route> routes_;
  std::vector<HttpRequest> requests_;
  Handler fallback_;

  std::thread thread_;  // last: joined before the members above go
};

}  // namespace quillora::test
