#pragma once

// A browser for the sign-in tests: the opener it gives reads the redirect
// URI and the state from the authorize URL and, on a thread of its own,
// makes the scripted visits to the loopback listener over real TCP,
// keeping every reply.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "chatgpt/crypto/encoding.h"

namespace quillora::chatgpt::testing {

// One connection to the listener. `send` may name {state}; it is written
// in pieces of `piece` bytes with `pause` between them (0: all at once),
// and the connection is held open `hold` before the reply is read.
struct Visit {
  std::string send;
  std::size_t piece = 0;
  std::chrono::milliseconds pause{0};
  // Ends the sending side once everything is sent.
  bool close_after_send = false;

  // "GET {target} HTTP/1.1" with a few headers, as a browser sends it.
  static Visit get(const std::string& target) {
    return {"GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\nAccept: */*\r\n\r\n"};
  }
};

class TestBrowser {
 public:
  explicit TestBrowser(std::vector<Visit> visits) : visits_(std::move(visits)) {}
  TestBrowser(const TestBrowser&) = delete;
  TestBrowser& operator=(const TestBrowser&) = delete;
  ~TestBrowser() {
    if (thread_.joinable()) thread_.join();
  }

  // The opener to hand to the sign-in.
  std::function<std::expected<void, std::string>(const std::string&)> opener() {
    return [this](const std::string& url) -> std::expected<void, std::string> {
      {
        std::lock_guard hold(mutex_);
        authorize_url_ = url;
        params_ = query_of(url);
      }
      thread_ = std::thread([this] { browse(); });
      return {};
    };
  }

  // Waits for the visits to end; the replies in visit order.
  std::vector<std::string> replies() {
    if (thread_.joinable()) thread_.join();
    std::lock_guard hold(mutex_);
    return replies_;
  }
  std::string authorize_url() const {
    std::lock_guard hold(mutex_);
    return authorize_url_;
  }
  std::string param(const std::string& key) const {
    std::lock_guard hold(mutex_);
    auto found = params_.find(key);
    return found == params_.end() ? std::string() : found->second;
  }

  static std::map<std::string, std::string> query_of(const std::string& url) {
    std::map<std::string, std::string> params;
    auto question = url.find('?');
    if (question == std::string::npos) return params;
    std::string query = url.substr(question + 1);
    std::size_t at = 0;
    while (at <= query.size()) {
      auto amp = query.find('&', at);
      std::string part = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
      auto equals = part.find('=');
      if (equals != std::string::npos) params[part.substr(0, equals)] = crypto::url_decode(part.substr(equals + 1));
      if (amp == std::string::npos) break;
      at = amp + 1;
    }
    return params;
  }

 private:
  void browse() {
    const std::string state = param("state");
    const std::string redirect = param("redirect_uri");
    const auto colon = redirect.find(':', 7);
    const int port = std::stoi(redirect.substr(colon + 1));
    for (const Visit& visit : visits_) {
      std::string send = visit.send;
      for (auto at = send.find("{state}"); at != std::string::npos; at = send.find("{state}")) {
        send.replace(at, 7, state);
      }
      std::string reply = visit_once(port, send, visit);
      std::lock_guard hold(mutex_);
      replies_.push_back(std::move(reply));
    }
  }

  static std::string visit_once(int port, const std::string& send, const Visit& visit) {
    base::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "<refused>";
    const std::size_t piece = visit.piece == 0 ? send.size() : visit.piece;
    for (std::size_t at = 0; at < send.size(); at += piece) {
      if (at > 0) std::this_thread::sleep_for(visit.pause);
      // The listener has answered (and closed): sending on would only
      // reset the connection before the reply is read.
      pollfd entry{socket.get(), POLLIN, 0};
      if (::poll(&entry, 1, 0) > 0) break;
      if (::send(socket.get(), send.data() + at, std::min(piece, send.size() - at), MSG_NOSIGNAL) < 0) break;
    }
    if (visit.close_after_send) ::shutdown(socket.get(), SHUT_WR);
    std::string reply;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, 0);
      if (n <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(n));
    }
    return reply;
  }

  std::vector<Visit> visits_;
  mutable std::mutex mutex_;
  std::string authorize_url_;
  std::map<std::string, std::string> params_;
  std::vector<std::string> replies_;
  std::thread thread_;
};

}  // namespace quillora::chatgpt::testing
