#pragma once

// Serves the repositories below a folder over smart HTTP on a
// LoopbackHttpServer by running Debian's `git http-backend` as a CGI
// program for every request; pushes are allowed. With a login and
// password set, requests without matching Basic credentials get 401.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/patience.h"

namespace quillora::test {

struct GitHttpBackendOptions {
  std::filesystem::path project_root;
  // "login:password" that requests must carry; none serves anyone.
  std::optional<std::string> basic_credentials;
  // Holds the reply to each push this long (the server waits, the client
  // hangs on).
  std::chrono::milliseconds hold_receive_pack{0};
};

// Note the server answers one connection at a time: while a push is held,
// it answers nothing else.

class GitHttpBackend {
 public:
  // Installs itself as `server`'s handler for every request.
  GitHttpBackend(LoopbackHttpServer& server, GitHttpBackendOptions options);

  // Releases a held push, so the server can stop.
  ~GitHttpBackend();
  GitHttpBackend(const GitHttpBackend&) = delete;
  GitHttpBackend& operator=(const GitHttpBackend&) = delete;

  // Changes the options above for the requests that follow.
  void require_credentials(std::optional<std::string> basic_credentials);
  void hold_receive_pack(std::chrono::milliseconds hold);

  // Holds the reply to every push that follows (after git-receive-pack has
  // taken the pack) until `release_receive_packs`, so a test decides the
  // order of events instead of hoping a delay is long enough.
  void hold_receive_packs_until_released();
  void release_receive_packs();

  // The decoded "user:password" of every Basic Authorization git sent.
  std::vector<std::string> authorizations() const;
  // The number of pushes that reached the backend.
  std::size_t receive_packs() const;
  // True once `count` pushes reached the backend (within `limit`, a guard
  // against a hang).
  bool wait_for_receive_packs(std::size_t count, std::chrono::milliseconds limit = kPatience) const;

 private:
  struct Shared {
    GitHttpBackendOptions options;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::string> authorizations;
    std::size_t receive_packs = 0;
    bool held = false;
  };
  static HttpReply serve(Shared& shared, const HttpRequest& request);

  std::shared_ptr<Shared> shared_;
};

}  // namespace quillora::test
