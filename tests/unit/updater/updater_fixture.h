#pragma once

// Source checkouts made with the real git for the updater: a private HOME,
// no system settings, and an updater built for a given running commit.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "support/standin.h"
#include "unit/git/git_fixture.h"
#include "updater/backend.h"

namespace quillora::updater::testing_support {

namespace fs = std::filesystem;

class UpdaterFixture : public git::testing_support::GitFixture {
 public:
  // The updater of a build made from `running`, over `checkout`.
  std::unique_ptr<LocalCheckoutUpdater> updater(const fs::path& checkout, const std::string& running,
                                                base::ToolPaths tools = {}, std::stop_token stop = {},
                                                std::optional<git::NetworkBounds> network = std::nullopt) const {
    base::Context context;
    context.tools = std::move(tools);
    context.environment = environment;
    LocalCheckoutUpdater::Inputs inputs{BuildInfo{"0.1.0", running, "2026-01-02"}, path("Applications/Quillora.app"),
                                        checkout, std::nullopt, std::move(context), std::move(stop)};
    if (network) inputs.network = *network;
    return std::make_unique<LocalCheckoutUpdater>(std::move(inputs));
  }

  // A bare origin at "origin.git" for `checkout`, holding `commit` as main.
  fs::path with_origin(const fs::path& checkout, const std::string& commit) const {
    const fs::path origin = bare("origin.git");
    run(checkout, {"remote", "add", "origin", origin.string()});
    run(checkout, {"push", "-q", "--force", "origin", commit + ":refs/heads/main"});
    return origin;
  }

  // A commit on top of `repo`'s HEAD; its id.
  std::string commit(const fs::path& repo, const std::string& message) const {
    write(repo, "notes.txt", message);
    commit_all(repo, message);
    return head(repo);
  }

  // A bare repository at `relative`, to serve as an origin.
  fs::path bare(const fs::path& relative) const {
    fs::create_directories(path(relative));
    run(relative, {"init", "-q", "--bare"});
    return fs::canonical(path(relative));
  }

  std::string rev(const fs::path& repo, const std::string& name) const {
    std::string sha = run(repo, {"rev-parse", name});
    while (!sha.empty() && sha.back() == '\n') sha.pop_back();
    return sha;
  }
};

// A stand-in's answer: what it prints, its exit code, extra sh lines.
inline test::StandinReply reply(std::string out, std::string err = {}, int code = 0, std::string script = {}) {
  test::StandinReply answer;
  answer.stdout_text = std::move(out);
  answer.stderr_text = std::move(err);
  answer.exit_code = code;
  answer.script = std::move(script);
  return answer;
}

// A loopback port nothing listens on: bound, read, released.
inline std::uint16_t closed_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace quillora::updater::testing_support
