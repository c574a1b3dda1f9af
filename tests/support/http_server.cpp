/*
 * Serves one connection at a time on a thread of its own: it reads a single request, records it,
 * picks a reply and closes the connection. A route for the exact method and path comes first, then
 * the fallback handler, then a 404. The mutex guards the routes, the fallback and the recorded
 * requests, which tests use from other threads. To stop, the destructor writes one byte into a
 * pipe; nobody reads it out, so every later poll that watches the pipe sees it too.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>


namespace quillora::test {

namespace {

// A client's next bytes (the application under load may be slow to send
// them); the server's stop ends the wait at once.
constexpr int kReadTimeoutMs = static_cast<int>(std::chrono::milliseconds(kPatience).count());

bool iequals(std::string_view a, std::string_view b) {
  // tolower is undefined for negative values, so a char is made unsigned first.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    // Clients go by the number, so any phrase will do for other codes.
    default: return "Status";
  }
}

// Decodes a chunked body starting at `from`; none while incomplete.
std::optional<std::string> decode_chunked(const std::string& data, std::size_t from) {
  // Decoding starts over on each call, as the caller retries with more data.
  // "5\r\nhello\r\n0\r\n\r\n" yields "hello": size 5, five bytes and their CRLF, then size 0 and
  // the empty line.
  std::string body;
  std::size_t pos = from;
  for (;;) {
    std::size_t line_end = data.find("\r\n", pos);
    if (line_end == std::string::npos) return std::nullopt;
    // The size is hexadecimal, and strtoul stops at a ";", so chunk extensions are ignored.
    std::size_t size = std::strtoul(data.substr(pos, line_end - pos).c_str(), nullptr, 16);
    pos = line_end + 2;
    if (size == 0) {
      // Trailers end with an empty line.
      for (;;) {
        std::size_t end = data.find("\r\n", pos);
        if (end == std::string::npos) return std::nullopt;
        if (end == pos) return body;
        pos = end + 2;
      }
    }
    // The 2 is the CRLF that closes each chunk; it must have arrived as well before the chunk is
    // taken.
    if (data.size() < pos + size + 2) return std::nullopt;
    body.append(data, pos, size);
    pos += size + 2;
  }
}

// send() with MSG_NOSIGNAL: a client that hung up must not raise SIGPIPE in
// the test process.
// False once the peer is gone.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, so the loop drops what went out and offers the rest.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The body in chunks of 64 KiB, then the last (empty) chunk.
void send_chunked(int fd, std::string_view body) {
  constexpr std::size_t kChunk = 64 * 1024;
  while (!body.empty()) {
    // A body of 100000 bytes goes out as chunks of 65536 ("10000") and 34464 ("86a0"). An empty
    // body skips the loop, since a chunk of size 0 would end the stream.
    const auto piece = body.substr(0, kChunk);
    if (!send_all(fd, fmt::format("{:x}\r\n", piece.size())) || !send_all(fd, piece) || !send_all(fd, "\r\n")) return;
    body.remove_prefix(piece.size());
  }
  send_all(fd, "0\r\n\r\n");
}

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  // Names compare without regard to case, and the first of several equal headers wins.
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

HttpReply HttpReply::json(std::string body, int status) {
  HttpReply reply;
  reply.status = status;
  reply.headers.emplace_back("Content-Type", "application/json");
  reply.body = std::move(body);
  return reply;
}

LoopbackHttpServer::LoopbackHttpServer() {
  // Close-on-exec keeps programs that tests start, such as git, from inheriting the socket and
  // holding the port open.
  listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_) throw std::runtime_error(fmt::format("socket: {}", std::strerror(errno)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free one, so test programs running side by side do not collide;
  // getsockname below tells which it was.
  address.sin_port = 0;
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), 16) != 0) {
    throw std::runtime_error(fmt::format("listen on 127.0.0.1: {}", std::strerror(errno)));
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(fmt::format("pipe: {}", std::strerror(errno)));
  wake_read_.reset(fds[0]);
  wake_write_.reset(fds[1]);
  // Started last, because the thread uses the listener and the pipe at once.
  thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  char byte = 1;
  (void)!::write(wake_write_.get(), &byte, 1);
  // A handler still running must return before this does; one that waits for the test has to be
  // released first.
  thread_.join();
}

std::string LoopbackHttpServer::base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void LoopbackHttpServer::on(std::string method, std::string path, HttpReply reply) {
  std::lock_guard lock(mutex_);
  Route& route = routes_[{std::move(method), std::move(path)}];
  // Queued replies and a handler exclude each other on a route: whichever is set later replaces
  // the other kind.
  route.handler = nullptr;
  route.replies.push_back(std::move(reply));
}

void LoopbackHttpServer::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  Route& route = routes_[{std::move(method), std::move(path)}];
  route.replies.clear();
  route.handler = std::move(handler);
}

void LoopbackHttpServer::on_any(Handler handler) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(handler);
}

std::vector<HttpRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool LoopbackHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  // Requests are recorded before their reply is made, so the client may still be waiting when this
  // returns true.
  std::unique_lock lock(mutex_);
  return recorded_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool LoopbackHttpServer::pause(std::chrono::milliseconds delay) const {
  pollfd wake{wake_read_.get(), POLLIN, 0};
  // Zero means the whole delay passed; a stop or a poll error ends it early and gives false.
  return ::poll(&wake, 1, static_cast<int>(delay.count())) == 0;
}

void LoopbackHttpServer::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the accept, so a stop wins over a client already waiting.
    if (fds[1].revents != 0) return;
    base::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (client) handle(client.get());
  }
}

HttpReply LoopbackHttpServer::reply_for(const HttpRequest& request) {
  std::unique_lock lock(mutex_);
  requests_.push_back(request);
  recorded_.notify_all();
  auto found = routes_.find({request.method, request.path});
  if (found == routes_.end() && fallback_) {
    // The handler is copied and called without the lock: it may take long, or call members of this
    // server that take the same mutex.
    Handler handler = fallback_;
    lock.unlock();
    return handler(request);
  }
  if (found == routes_.end()) {
    HttpReply missing;
    missing.status = 404;
    return missing;
  }
  Route& route = found->second;
  if (route.handler) {
    Handler handler = route.handler;
    lock.unlock();
    return handler(request);
  }
  HttpReply reply = route.replies.front();
  // Replies go out in the order they were added and the last one stays: with A and B queued, three
  // requests get A, B, B.
  if (route.replies.size() > 1) route.replies.pop_front();
  return reply;
}

// Every early return below leaves the client with a closed connection and no reply.
void LoopbackHttpServer::handle(int client) {
  std::string data;
  // Reads more bytes into `data`; false on end, error, time-out or stop.
  auto read_more = [&]() {
    pollfd fds[2] = {{client, POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    if (::poll(fds, 2, kReadTimeoutMs) <= 0 || fds[1].revents != 0) return false;
    char buffer[16384];
    ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(n));
    return true;
  };

  std::size_t head_end;
  // The head may arrive in pieces, and the last read may already hold part of the body, which
  // stays in `data` for later.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more()) return;
  }

  HttpRequest request;
  std::string_view head(data.data(), head_end);
  std::size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  std::size_t first_space = request_line.find(' ');
  std::size_t second_space = request_line.find(' ', first_space + 1);
  // One check serves both searches: without a first space, first_space + 1 wraps to 0 and the
  // second search fails as well.
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) return;
  request.method = request_line.substr(0, first_space);
  request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
  // "/r/info/refs?service=x" splits into the path "/r/info/refs" and the query "service=x"; routes
  // match on the path alone.
  std::size_t question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);
  // `line_end` starts at the end of the request line; each round moves it to the next CRLF, and
  // the last header has none after it.
  while (line_end != std::string_view::npos) {
    std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string_view line = head.substr(start, line_end == std::string_view::npos ? std::string_view::npos
                                                                                 : line_end - start);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  }

  // curl, and so git, may hold back a large body until it sees this answer, so it must go out
  // before the body is read.
  if (auto expect = request.header("Expect"); expect && iequals(*expect, "100-continue")) {
    send_all(client, "HTTP/1.1 100 Continue\r\n\r\n");
  }
  const std::size_t body_start = head_end + 4;
  // Chunked framing takes precedence over Content-Length, as HTTP requires. With neither header
  // the body stays empty.
  if (auto encoding = request.header("Transfer-Encoding"); encoding && iequals(*encoding, "chunked")) {
    std::optional<std::string> body;
    while (!(body = decode_chunked(data, body_start))) {
      if (!read_more()) return;
    }
    request.body = std::move(*body);
  } else if (auto length = request.header("Content-Length")) {
    // `want` counts from the start of `data`: with the head ending at 40 and a length of 10, the
    // body starts at 44 and 54 bytes are needed.
    std::size_t want = body_start + std::strtoull(length->c_str(), nullptr, 10);
    while (data.size() < want) {
      if (!read_more()) return;
    }
    request.body = data.substr(body_start, want - body_start);
  }

  HttpReply reply = reply_for(request);
  // Both exits come after the request was recorded, so a test can still see a request that got no
  // answer.
  if (reply.delay.count() > 0 && !pause(reply.delay)) return;
  if (reply.hang_up) return;

  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason_phrase(reply.status));
  for (const auto& [name, value] : reply.headers) out += fmt::format("{}: {}\r\n", name, value);
  if (reply.chunked) {
    out += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    if (send_all(client, out)) send_chunked(client, reply.body);
  } else {
    // The framing headers are added here from the reply's body, so an empty body is announced as
    // length 0.
    out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", reply.body.size());
    out += reply.body;
    send_all(client, out);
  }
  ::shutdown(client, SHUT_WR);
  // Let the client read everything before the close can reset the line.
  char sink[4096];
  // Closing with unread bytes can make the kernel send a reset, which may cost the client the end
  // of the reply. The loop discards input until the client closes or stays silent for 200 ms.
  pollfd fd{client, POLLIN, 0};
  while (::poll(&fd, 1, 200) > 0 && ::recv(client, sink, sizeof sink, 0) > 0) {
  }
}

}  // namespace quillora::test
