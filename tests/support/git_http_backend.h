#pragma once

// Serves the repositories below a folder over smart HTTP on a
// LoopbackHttpServer by running Debian's `git http-backend` as a CGI
// program for every request; pushes are allowed. With a login and
// password set, requests without matching Basic credentials get 401.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/http_server.h"

namespace quillora::test {

struct GitHttpBackendOptions {
  std::filesystem::path project_root;
  // "login:password" that requests must carry; none serves anyone.
  std::optional<std::string> basic_credentials;
  // Holds the reply to each push this long (the server waits, the client
  // hangs on).
  std::chrono::milliseconds hold_receive_pack{0};
};

class GitHttpBackend {
 public:
  // Installs itself as `server`'s handler for every request.
  GitHttpBackend(LoopbackHttpServer& server, GitHttpBackendOptions options);

  // Changes the options above for the requests that follow.
  void require_credentials(std::optional<std::string> basic_credentials);
  void hold_receive_pack(std::chrono::milliseconds hold);

  // The decoded "user:password" of every Basic Authorization git sent.
  std::vector<std::string> authorizations() const;
  // The number of pushes that reached the backend.
  std::size_t receive_packs() const;

 private:
  struct Shared {
    GitHttpBackendOptions options;
    mutable std::mutex mutex;
    std::vector<std::string> authorizations;
    std::size_t receive_packs = 0;
  };
  static HttpReply serve(Shared& shared, const HttpRequest& request);

  std::shared_ptr<Shared> shared_;
};

}  // namespace quillora::test
