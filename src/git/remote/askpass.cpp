#include "git/remote/askpass.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/accept.h"
#include "base/files.h"
#include "base/hex.h"
#include "base/random.h"
#include "base/secrets.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace quillora::git::remote::askpass {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kNameBytes = 12;
constexpr std::string_view kPromptMarker = " for '";
constexpr std::string_view kPromptEnd = "': ";
// Connections served at once. Only this user can reach the socket, but any
// of their programs can open silent connections; past this many, the
// oldest is dropped for the newest, so that git's script, which sends its
// line at once, is always heard.
constexpr std::size_t kMaxWaiting = 256;

std::string system_text(int error) { return std::generic_category().message(error); }

std::expected<std::thread, std::string> start_std_thread(std::function<void()> work) {
  try {
    return std::thread(std::move(work));
  } catch (const std::system_error& error) {
    return std::unexpected(error.code().message());
  }
}

int accept_cloexec(int listening_fd) { return ::accept4(listening_fd, nullptr, nullptr, SOCK_CLOEXEC); }

// A connection whose prompt line is still coming in.
struct Waiting {
  base::UniqueFd connection;
  std::string line;
  std::chrono::steady_clock::time_point deadline;
};

// Reads what has arrived. True when the connection is done with: answered
// once its line is complete, or dropped without a word for a close, a
// read error, or a line past kMaxPromptLine bytes.
bool read_and_answer(Waiting& waiting, const github_account::Credential& credential, const Settings& settings) {
  std::array<char, 512> buffer{};
  const std::size_t room = std::min(buffer.size(), kMaxPromptLine - waiting.line.size());
  const ssize_t got = ::recv(waiting.connection.get(), buffer.data(), room, MSG_DONTWAIT);
  if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  if (got <= 0) return true;
  waiting.line.append(buffer.data(), static_cast<std::size_t>(got));
  const auto end = waiting.line.find('\n');
  if (end == std::string::npos) return waiting.line.size() >= kMaxPromptLine;
  waiting.line.resize(end);
  if (!base::is_valid_utf8(waiting.line)) return true;
  auto reply = answer(waiting.line, credential, settings.github);
  if (!reply) return true;
  reply->push_back('\n');
  // The script may be gone already; git then reads an empty answer.
  (void)::send(waiting.connection.get(), reply->data(), reply->size(), MSG_NOSIGNAL);
  return true;
}

// How long poll() may sleep: until the nearest read deadline, or until
// an event when no connection waits for its line.
int poll_timeout(const std::vector<Waiting>& waiting, std::chrono::steady_clock::time_point now) {
  if (waiting.empty()) return -1;
  auto nearest = waiting.front().deadline;
  for (const auto& each : waiting) nearest = std::min(nearest, each.deadline);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(nearest - now).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Serves every connection at once, each until its own deadline, so that
// silent ones queued ahead of git's script cannot starve its prompt.
void accept_loop(const base::UniqueFd& listening, const base::WakeFd& wake, const std::atomic<bool>& stop,
                 const github_account::Credential& credential, const Settings& settings) {
  std::vector<Waiting> waiting;
  while (!stop.load(std::memory_order_acquire)) {
    const auto now = std::chrono::steady_clock::now();
    std::vector<pollfd> entries;
    for (const auto& each : waiting) entries.push_back({each.connection.get(), POLLIN, 0});
    const int ready = entries.empty() ? 0 : ::poll(entries.data(), entries.size(), 0);
    std::vector<Waiting> still;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      Waiting& each = waiting[i];
      const bool done = ready > 0 && entries[i].revents != 0 ? read_and_answer(each, credential, settings)
                                                             : now >= each.deadline;
      if (!done) still.push_back(std::move(each));
    }
    waiting = std::move(still);

    bool accepted_any = false;
    // At most a table's worth per round: a flood of connections must not
    // keep the loop from reading the ones it has.
    for (std::size_t round = 0; round < kMaxWaiting; ++round) {
      const int accepted = settings.accept(listening.get());
      if (accepted < 0) {
        const int error = errno;
        if (!base::accept_may_recover(error)) return;
        // Out of descriptors or the like: the connection still waits, so
        // the listener would wake the loop again at once; give the system
        // a moment instead (the release still ends it).
        if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR) {
          pollfd woken{wake.fd(), POLLIN, 0};
          (void)::poll(&woken, 1, static_cast<int>(settings.accept_pause.count()));
        }
        break;
      }
      base::UniqueFd connection(accepted);
      const int flags = ::fcntl(connection.get(), F_GETFL);
      if (flags < 0 || ::fcntl(connection.get(), F_SETFL, flags | O_NONBLOCK) < 0) continue;
      if (waiting.size() >= kMaxWaiting) waiting.erase(waiting.begin());
      waiting.push_back({std::move(connection), std::string(), std::chrono::steady_clock::now() + settings.read_limit});
      accepted_any = true;
    }
    if (accepted_any) continue;
    // Sleeps until a prompt line, a new connection or the release, or the
    // nearest read deadline; with nobody connected, only an event wakes it.
    entries.clear();
    for (const auto& each : waiting) entries.push_back({each.connection.get(), POLLIN, 0});
    entries.push_back({listening.get(), POLLIN, 0});
    entries.push_back({wake.fd(), POLLIN, 0});
    (void)::poll(entries.data(), entries.size(), poll_timeout(waiting, std::chrono::steady_clock::now()));
  }
}

std::expected<fs::path, std::string> make_private_folder(const Settings& settings) {
  std::array<std::uint8_t, kNameBytes> bytes{};
  if (auto filled = base::fill_random_from(settings.random_source, bytes); !filled) {
    return std::unexpected(filled.error().reason);
  }
  fs::path folder = settings.base / fmt::format("{}{}", kFolderPrefix, base::hex_encode(bytes));
  if (::mkdir(folder.c_str(), 0700) != 0) return std::unexpected(system_text(errno));
  return folder;
}

std::expected<void, std::string> write_script(const fs::path& path, std::string_view text) {
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (!fd) return std::unexpected(system_text(errno));
  if (::fchmod(fd.get(), 0700) != 0) return std::unexpected(system_text(errno));
  if (auto written = base::write_all(fd.get(), text); !written) return std::unexpected(system_text(written.error()));
  if (::close(fd.release()) != 0) return std::unexpected(system_text(errno));
  return {};
}

std::expected<base::UniqueFd, std::string> listen_at(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof(address.sun_path)) return std::unexpected(system_text(ENAMETOOLONG));
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::unexpected(system_text(errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0) {
    return std::unexpected(system_text(errno));
  }
  return fd;
}

}  // namespace

std::string script_text(std::string_view nc) {
  return fmt::format("#!/bin/sh\nprintf '%s\\n' \"$1\" | {} -w 2 -U \"${}\"\n", nc, kSocketVariable);
}

PrivateDirectory::~PrivateDirectory() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

Settings Settings::from(const base::ToolPaths& tools, GitHubRemote github) {
  Settings settings;
  settings.base = tools.askpass_base;
  settings.random_source = tools.random_source;
  settings.nc = tools.nc;
  settings.github = std::move(github);
  return settings;
}

std::optional<std::string> answer(std::string_view prompt, const github_account::Credential& credential,
                                  const GitHubRemote& github) {
  const std::size_t marker = prompt.find(kPromptMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  const std::string_view rest = prompt.substr(marker + kPromptMarker.size());
  if (rest.size() < 3 || !rest.ends_with(kPromptEnd)) return std::nullopt;
  auto url = github_url(rest.substr(0, rest.size() - kPromptEnd.size()), github);
  // Git asks for the host alone; a path is someone's way to move what the
  // prompt shows ("https://ada@github.com/@elsewhere").
  if (!url || (!url->path.empty() && url->path != "/")) return std::nullopt;
  const std::string_view asked = prompt.substr(0, marker);
  if (asked == "Username" && url->username.empty()) return credential.login;
  if (asked == "Password" && url->username == credential.login) return credential.token;
  return std::nullopt;
}

std::expected<std::unique_ptr<AskPass>, std::string> AskPass::start(github_account::Credential credential,
                                                                   const Settings& settings) {
  auto folder = make_private_folder(settings);
  if (!folder) return std::unexpected(folder.error());
  std::unique_ptr<AskPass> helper(new AskPass());
  helper->folder_ = std::make_unique<PrivateDirectory>(*folder);
  helper->script_path_ = *folder / "askpass";
  helper->socket_path_ = *folder / "request";
  if (auto written = write_script(helper->script_path_, script_text(settings.nc)); !written) {
    return std::unexpected(written.error());
  }
  auto listening = listen_at(helper->socket_path_);
  if (!listening) return std::unexpected(listening.error());

  helper->credential_ = std::make_shared<const github_account::Credential>(std::move(credential));
  helper->stop_ = std::make_shared<std::atomic<bool>>(false);
  helper->wake_ = std::make_shared<const base::WakeFd>();
  if (!helper->wake_->valid()) return std::unexpected(system_text(errno));
  Settings loop_settings = settings;
  if (!loop_settings.accept) loop_settings.accept = accept_cloexec;
  auto work = [listening = std::make_shared<base::UniqueFd>(std::move(*listening)), wake = helper->wake_,
               stop = helper->stop_, credential = helper->credential_, loop_settings = std::move(loop_settings)] {
    accept_loop(*listening, *wake, *stop, *credential, loop_settings);
  };
  auto started = settings.start_thread ? settings.start_thread(std::move(work)) : start_std_thread(std::move(work));
  if (!started) return std::unexpected(started.error());
  helper->accept_thread_ = std::move(*started);
  return helper;
}

AskPass::~AskPass() {
  if (stop_) stop_->store(true);
  if (wake_) wake_->signal();
  if (accept_thread_.joinable()) accept_thread_.join();
}

void AskPass::redact(base::Output& output) const {
  if (credential_->token.empty()) return;
  for (std::string* captured : {&output.out, &output.err}) {
    if (auto redacted = base::replace_secret(base::decode_lossy(*captured), credential_->token)) {
      *captured = std::move(*redacted);
    }
  }
}

}  // namespace quillora::git::remote::askpass
