/*
 * Opens a local socket for outside agents, guards its folder and gives each accepted connection a
 * thread. start() checks under a folder lock that no other bridge listens, writes the token, binds
 * the socket and launches the accept loop. shutdown() clears the running flag, wakes that loop and
 * removes the files whose identity still matches what start() recorded. The threads hold a shared
 * pointer to the bridge, so it must itself be owned by a shared_ptr before start() is called.
 */
#include "mcp/bridge.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/accept.h"
#include "base/detached_thread.h"
#include "base/files.h"
#include "base/hex.h"
#include "base/random.h"
#include "mcp/transport.h"

namespace quillora::mcp {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kTokenFile = "token";
constexpr std::string_view kSocketFile = "app.sock";
constexpr std::chrono::milliseconds kLockRetry{10};

// The 32 random bytes come out as 64 hex digits. Ending the process on failure keeps a token of
// zeros from ever being used.
std::string make_token() {
  std::array<std::uint8_t, 32> bytes{};
  if (!base::fill_random(bytes)) {
    std::fputs("failed to read random bytes from /dev/urandom for MCP token\n", stderr);
    std::abort();
  }
  return base::hex_encode(bytes);
}

std::string system_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// Holds an exclusive lock on the bridge folder itself, so that two
// instances never take over or clean up the folder at the same time.
class FolderLock {
 public:
  // Tries until `limit` has passed; ETIMEDOUT then.
  static std::expected<FolderLock, int> take(const fs::path& folder, std::chrono::milliseconds limit,
                                             const std::stop_token& stop) {
    // O_CLOEXEC keeps a started program from inheriting the descriptor, which would hold the lock
    // on after it is closed here.
    base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Asks without blocking, since a blocking flock could not observe the time limit or the stop.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return std::unexpected(errno);
      // The limit is tested after a failed attempt, so even a limit of zero tries once. A
      // requested stop is also reported as ETIMEDOUT.
      if (std::chrono::steady_clock::now() >= deadline || stop.stop_requested()) return std::unexpected(ETIMEDOUT);
      std::this_thread::sleep_for(kLockRetry);
    }
    return FolderLock(std::move(fd));
  }

 private:
  explicit FolderLock(base::UniqueFd fd) : fd_(std::move(fd)) {}
  base::UniqueFd fd_;  // closing it releases the lock
};

}  // namespace

McpBridge::McpBridge(std::optional<fs::path> folder, BridgeOptions options)
    : folder_(std::move(folder)), options_(std::move(options)), token_(make_token()) {
  // Without a folder the bridge still has its token, but no names are loaded and start() succeeds
  // without doing anything.
  if (!folder_) return;
  auto names = remembered::read(*folder_);
  if (names) {
    remembered_.write().publish(std::move(*names));
  } else if (!names.error().silent) {
    warn(fmt::format("Quillora: ignoring remembered MCP approvals: {}", names.error().text));
  }
}

McpBridge::~McpBridge() = default;

void McpBridge::warn(std::string_view line) const {
  if (options_.warn) {
    options_.warn(line);
    return;
  }
  std::string text = fmt::format("{}\n", line);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

std::uint64_t McpBridge::now_ms() const {
  auto since = options_.clock->system_now().time_since_epoch();
  // A clock set before 1970 gives 0; cast to unsigned, a negative count would become a huge time.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::string McpBridge::next_id(std::string_view prefix) {
  // Relaxed order is enough: the counter just has to give out different numbers and guards no
  // other data. The prefix "x" gives "x-1" and, on the next call, "x-2" if no other thread took a
  // number between.
  return fmt::format("{}-{}", prefix, next_id_.fetch_add(1, std::memory_order_relaxed));
}

void McpBridge::set_dispatcher(Dispatcher dispatcher) {
  // Kept behind a shared pointer so that a caller can take a copy and call it with no lock held; a
  // dispatcher replaced meanwhile lives until its last user lets go.
  auto shared = std::make_shared<const Dispatcher>(std::move(dispatcher));
  *dispatcher_.lock() = std::move(shared);
}

std::shared_ptr<const Dispatcher> McpBridge::dispatcher() const { return dispatcher_.snapshot(); }

std::expected<void, std::string> McpBridge::start(std::stop_token stop) {
  if (!folder_) return {};
  const fs::path& folder = *folder_;
  const fs::path socket_path = folder / kSocketFile;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(fmt::format("failed to create {}: {}", folder.string(), error.message()));
  // Needed even after creating the folder: one that was already there keeps its old mode, and a
  // new one follows the umask.
  if (::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected(fmt::format("failed to chmod {}: {}", folder.string(), system_text(errno)));
  }

  // What shutdown signals to end the accept loop's wait.
  auto wake = std::make_shared<const base::WakeFd>();
  if (!wake->valid()) return std::unexpected(fmt::format("failed to start the accept loop: {}", system_text(errno)));

  // The mutex is taken before the folder lock, here and in shutdown(). Both are held until this
  // function returns, so the check for a listener and the bind act as one step.
  std::lock_guard lifecycle(lifecycle_);
  auto lock = FolderLock::take(folder, options_.times.folder_lock, stop);
  if (!lock) return std::unexpected(fmt::format("failed to lock {}: {}", folder.string(), system_text(lock.error())));
  auto listener = [&]() -> std::expected<base::UniqueFd, std::string> {
    // This must precede the token write, which would otherwise replace the token of a bridge still
    // running in the same folder.
    auto live = transport::someone_listens(socket_path);
    if (!live)
      return std::unexpected(fmt::format("failed to bind {}: {}", socket_path.string(), system_text(live.error())));
    if (*live)
      return std::unexpected(fmt::format("failed to bind {}: {}", socket_path.string(), system_text(EADDRINUSE)));

    const fs::path token_path = folder / kTokenFile;
    if (auto written = base::write_atomic(token_path, token_, base::AtomicWriteOptions::private_file()); !written) {
      return std::unexpected(fmt::format("failed to write {}", written.error()));
    }
    // Recorded after the write, because the identity to remember is that of the file now in place.
    remember_made(token_path);
    // Nobody listens there: a socket left by a run that ended without
    // cleaning up.
    (void)::unlink(socket_path.c_str());
    auto bound = transport::listen_at(socket_path);
    if (!bound)
      return std::unexpected(fmt::format("failed to bind {}: {}", socket_path.string(), system_text(bound.error())));
    // Recorded before the chmod, so that shutdown() can remove the socket even if the next step
    // fails.
    remember_made(socket_path);
    if (::chmod(socket_path.c_str(), 0600) != 0) {
      return std::unexpected(fmt::format("failed to chmod {}: {}", socket_path.string(), system_text(errno)));
    }
    return std::move(*bound);
  }();
  if (!listener) return std::unexpected(listener.error());

  accept_wake_ = wake;
  // Set before the thread starts, because accept_loop() tests it first and would end at once on
  // false.
  running_.store(true, std::memory_order_release);
  if (!start_thread([self = shared_from_this(), fd = std::move(*listener), wake, stop]() mutable {
        self->accept_loop(std::move(fd), std::move(wake), stop);
      })) {
    running_.store(false, std::memory_order_release);
    accept_wake_.reset();
    return std::unexpected(fmt::format("failed to start the accept thread for {}", socket_path.string()));
  }
  return {};
}

bool McpBridge::start_thread(std::move_only_function<void()> work) const {
  return options_.start_thread ? options_.start_thread(std::move(work)) : base::start_detached(std::move(work), nullptr);
}

void McpBridge::remember_made(const fs::path& path) {
  struct stat st {};
  // lstat looks at the entry itself rather than the target of a link. If it fails nothing is
  // recorded, and shutdown() leaves that path alone.
  if (::lstat(path.c_str(), &st) == 0) made_.push_back({path, st.st_dev, st.st_ino});
}

void McpBridge::shutdown() {
  // Cleared before the wake signal, so that the woken loop finds it false and ends instead of
  // waiting again.
  running_.store(false, std::memory_order_release);
  if (folder_) {
    std::lock_guard lifecycle(lifecycle_);
    // The exchange leaves null behind, so a second shutdown() signals nothing.
    if (accept_wake_) std::exchange(accept_wake_, nullptr)->signal();
    auto lock = FolderLock::take(*folder_, options_.times.folder_lock, {});
    // Socket first, then token; only while they are still the files this
    // bridge made.
    for (auto it = made_.rbegin(); lock && it != made_.rend(); ++it) {
      struct stat st {};
      if (::lstat(it->path.c_str(), &st) == 0 && st.st_dev == it->device && st.st_ino == it->inode) {
        (void)::unlink(it->path.c_str());
      }
    }
    // The records go even when the folder lock could not be taken; in that case the files stay
    // where they are.
    made_.clear();
  }
  // Each lock is released at the end of its own statement, so the two tables are not locked
  // together.
  exposed_.lock()->clear();
  clients_.lock()->clear();
}

void McpBridge::accept_loop(base::UniqueFd listener, std::shared_ptr<const base::WakeFd> wake,
                            std::stop_token stop) {
  while (running_.load(std::memory_order_acquire)) {
    int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      base::UniqueFd socket(fd);
      // Taken here rather than in the new thread, so that a slow thread start counts against the
      // client's time for its hello.
      auto accepted = std::chrono::steady_clock::now();
      // Silent connections must not pile up threads without end.
      if (waiting_hello_.fetch_add(1, std::memory_order_acq_rel) >= options_.limits.waiting_hello) {
        // fetch_add gives the count before this connection. With a limit of 64, the 64th sees 63
        // and goes on; the 65th sees 64, is refused, and its own count is taken back.
        waiting_hello_.fetch_sub(1, std::memory_order_acq_rel);
        (void)transport::write_line(socket.get(), {{"ok", false}, {"reason", "usage"}});
        continue;
      }
      // A thread that cannot be made costs this connection (its socket is
      // closed with the work), never the application.
      if (!start_thread([self = shared_from_this(), socket = std::move(socket), accepted, stop]() mutable {
            self->handle_client(std::move(socket), accepted, stop);
          })) {
        // No thread will run handle_client() for this connection, so its place among the waiting
        // ones is given back here.
        waiting_hello_.fetch_sub(1, std::memory_order_acq_rel);
      }
      continue;
    }
    const int error = errno;
    // Must use the saved errno, as later calls may change it. An error that cannot pass ends the
    // loop.
    if (!base::accept_may_recover(error)) break;
    if (error == EINTR) continue;
    // Nobody waiting: sleep until somebody connects or shutdown. A shortage
    // leaves the connection waiting, so the listener is not watched then.
    const bool shortage = error != EAGAIN && error != EWOULDBLOCK;
    // The wake descriptor comes first so that a shortage can poll just one entry: with the default
    // times it then waits up to 40 ms for shutdown. Otherwise both are watched without a limit.
    std::array<pollfd, 2> waits{pollfd{wake->fd(), POLLIN, 0}, pollfd{listener.get(), POLLIN, 0}};
    const int timeout = shortage ? static_cast<int>(options_.times.accept_retry.count()) : -1;
    if (::poll(waits.data(), shortage ? 1 : 2, timeout) < 0 && errno != EINTR) break;
  }
}

}  // namespace quillora::mcp
