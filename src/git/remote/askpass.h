#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/process.h"
#include "base/tools.h"
#include "base/unique_fd.h"
#include "base/wake_fd.h"
#include "git/github_account/keychain_records.h"
#include "git/remote.h"

// Gives one git run the stored GitHub account through git's askpass
// mechanism: a private folder with a two-line script and a socket, and a
// thread that answers the script's questions. The login and token never
// stand in a command line, an environment variable or a file.
namespace quillora::git::remote::askpass {

// The accept loop's pause after an accept that failed for want of
// descriptors or memory; releasing the helper ends it at once. An idle
// loop has no pause: it sleeps until a connection, a line or the release.
inline constexpr std::chrono::milliseconds kAcceptPause{12};
// How long one connection may take to send its prompt line.
inline constexpr std::chrono::milliseconds kReadLimit{1000};
inline constexpr std::size_t kMaxPromptLine = 4096;
inline constexpr std::string_view kFolderPrefix = "vexa-git-";
inline constexpr std::string_view kSocketVariable = "VEXA_GITHUB_ASKPASS_SOCKET";

// The script git runs with its prompt as the only argument: it hands the
// prompt to the socket through `nc` and prints the answer.
[[nodiscard]] std::string script_text(std::string_view nc);

// A folder removed with everything in it when released (errors ignored).
class PrivateDirectory {
 public:
  explicit PrivateDirectory(std::filesystem::path path) : path_(std::move(path)) {}
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;
  ~PrivateDirectory();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Starts the accept thread; the system's text when no thread can be made.
using ThreadStarter = std::function<std::expected<std::thread, std::string>(std::function<void()>)>;
// Accepts one connection on the listening socket, as accept4 does.
using AcceptFunction = std::function<int(int listening_fd)>;

struct Settings {
  // The folder that receives the private folder, the random source for its
  // name, and the `nc` the script names (`ToolPaths`).
  std::filesystem::path base = "/tmp";
  std::filesystem::path random_source = "/dev/urandom";
  std::string nc = "/usr/bin/nc";
  // Which URLs are GitHub's.
  GitHubRemote github = github_remote();
  std::chrono::milliseconds read_limit = kReadLimit;
  std::chrono::milliseconds accept_pause = kAcceptPause;
  // Tests make these fail.
  ThreadStarter start_thread;
  AcceptFunction accept;

  // The folders and programs of `tools`, everything else as above.
  [[nodiscard]] static Settings from(const base::ToolPaths& tools, GitHubRemote github = github_remote());
};

// The answer to one prompt line (without its line feed) for `credential`:
// the login for "Username for '<url>': " when the URL names no user, the
// token for "Password for '<url>': " when it names the login, and nothing
// for anything else, including every URL that is not a GitHub one.
[[nodiscard]] std::optional<std::string> answer(std::string_view prompt, const github_account::Credential& credential,
                                                const GitHubRemote& github);

class AskPass {
 public:
  // Creates the folder, script and socket and starts the thread. The error
  // is the system's text of the step that failed; nothing is left behind.
  [[nodiscard]] static std::expected<std::unique_ptr<AskPass>, std::string> start(
      github_account::Credential credential, const Settings& settings);

  AskPass(const AskPass&) = delete;
  AskPass& operator=(const AskPass&) = delete;
  // Stops and joins the thread, then removes the folder.
  ~AskPass();

  [[nodiscard]] const std::filesystem::path& script_path() const { return script_path_; }
  [[nodiscard]] const std::filesystem::path& socket_path() const { return socket_path_; }
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_->path(); }

  // Replaces every copy of the token in git's captured output with
  // "[redacted]", escaped, percent-encoded or wrapped copies too (see
  // base::replace_secret); a stream without one keeps its exact bytes.
  void redact(base::Output& output) const;

 private:
  AskPass() = default;

  // First, so that it is destroyed last (members go in reverse order): the
  // folder disappears only after the thread that serves its socket.
  std::unique_ptr<PrivateDirectory> folder_;
  std::filesystem::path script_path_;
  std::filesystem::path socket_path_;
  std::shared_ptr<const github_account::Credential> credential_;
  std::shared_ptr<std::atomic<bool>> stop_;
  // Signalled at release: the thread sleeps until an event, and git's
  // caller, git having exited, waits for the join.
  std::shared_ptr<const base::WakeFd> wake_;
  std::thread accept_thread_;
};

}  // namespace quillora::git::remote::askpass
