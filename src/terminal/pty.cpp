/*
 * Wraps the pseudo-terminal calls behind one master descriptor. open_pty makes the pair, sizes it
 * and turns the master non-blocking; the Pty methods then work through that descriptor and keep no
 * other state. Failures come back as values (-1 with errno, an empty optional, or the failing call
 * with the system's text), while wait reports nothing.
 */
#include "terminal/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "base/process.h"

namespace quillora::terminal {

namespace {

// Reads errno, so it must run straight after the failing call, before anything else can change it.
std::string failed(std::string_view call) { return fmt::format("{}: {}", call, base::error_text(errno)); }

winsize to_winsize(WindowSize size) {
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.columns;
  return ws;
}

}  // namespace

ssize_t Pty::read(std::span<std::uint8_t> into) const { return ::read(master_.get(), into.data(), into.size()); }

ssize_t Pty::write(std::span<const std::uint8_t> bytes) const {
  // A master end never raises SIGPIPE: a terminal without a program
  // answers EIO instead.
  return ::write(master_.get(), bytes.data(), bytes.size());
}

// May also return early, on a signal or a hang-up, and does not say why: the caller learns what is
// ready from its next read or write.
void Pty::wait(std::chrono::milliseconds timeout, bool writing) const {
  pollfd entry{master_.get(), static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
  (void)::poll(&entry, 1, static_cast<int>(timeout.count()));
}

std::expected<void, std::string> Pty::resize(WindowSize size) const {
  winsize ws = to_winsize(size);
  if (::ioctl(master_.get(), TIOCSWINSZ, &ws) != 0) return std::unexpected(failed("TIOCSWINSZ"));
  return {};
}

std::optional<pid_t> Pty::foreground_group() const {
  pid_t group = ::tcgetpgrp(master_.get());
  // The empty result equals no pid, so PromptLaunch::advance treats a failure here as the shell
  // not being in the foreground.
  if (group < 0) return std::nullopt;
  return group;
}

std::optional<InputMode> Pty::input_mode() const {
  // The master end answers with the settings of the program's end.
  termios settings{};
  if (::tcgetattr(master_.get(), &settings) != 0) return std::nullopt;
  InputMode mode;
  mode.line_mode = (settings.c_lflag & ICANON) != 0;
  // Filled in outside line mode too, where PromptLaunch::type compares it with Ctrl+U before it
  // sends the clearing keys.
  if (const cc_t kill = settings.c_cc[VKILL]; kill != _POSIX_VDISABLE) mode.kill = static_cast<char>(kill);
  return mode;
}

std::expected<void, std::string> Pty::discard_typed_input() const {
  // Flushing the master end would drop the program's output instead: the
  // typed input waits on the program's end, reached through the master
  // without a path that could name another terminal by then.
  base::UniqueFd peer(::ioctl(master_.get(), TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!peer) return std::unexpected(failed("TIOCGPTPEER"));
  // TCIFLUSH drops only input not read yet; output the program has written stays.
  if (::tcflush(peer.get(), TCIFLUSH) != 0) return std::unexpected(failed("tcflush"));
  return {};
}

std::expected<PtyPair, std::string> open_pty(WindowSize size) {
  base::UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return std::unexpected(failed("posix_openpt"));
  if (::grantpt(master.get()) != 0) return std::unexpected(failed("grantpt"));
  if (::unlockpt(master.get()) != 0) return std::unexpected(failed("unlockpt"));
  char name[128];
  if (int error = ::ptsname_r(master.get(), name, sizeof name); error != 0) {
    // ptsname_r returns its error number, and failed() looks in errno.
    errno = error;
    return std::unexpected(failed("ptsname_r"));
  }
  winsize ws = to_winsize(size);
  if (::ioctl(master.get(), TIOCSWINSZ, &ws) != 0) return std::unexpected(failed("TIOCSWINSZ"));
  // The flags are read first so that F_SETFL adds O_NONBLOCK and keeps the rest.
  int flags = ::fcntl(master.get(), F_GETFL);
  if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected(failed("fcntl"));
  }
  // Opened only after unlockpt, since a locked slave cannot be opened. O_NOCTTY keeps it from
  // becoming this process's controlling terminal.
  base::UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave) return std::unexpected(failed("open"));
  return PtyPair{Pty(std::move(master)), std::string(name), std::move(slave)};
}

}  // namespace quillora::terminal
