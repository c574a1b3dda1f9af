#include "speech/child.h"

#include <signal.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <span>
#include <string>
#include <utility>

#include "base/unique_fd.h"
#include "speech/parse_alongside.h"
#include "speech/reply_buffer.h"
#include "speech/speech.h"

namespace quillora::speech::child {

namespace {

using Clock = std::chrono::steady_clock;

// A larger pipe means fewer wake-ups for a large reply; the default size
// works too.
constexpr int kPipeSize = 1 << 20;

void make_non_blocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int timeout_ms(Clock::duration wait) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
}

class Exchange {
 public:
  Exchange(base::Child child, reply_buffer::ReplyBuffer reply, std::string_view request, const jobs::Job* job,
           const Options& options)
      : child_(std::move(child)),
        in_(child_.take_stdin()),
        out_(child_.take_stdout()),
        request_(request),
        job_(job),
        options_(options),
        reply_(std::move(reply)) {
    make_non_blocking(in_.get());
    make_non_blocking(out_.get());
    ::fcntl(out_.get(), F_SETPIPE_SZ, kPipeSize);
  }

  Outcome run() {
    for (;;) {
      if (cancel_requested()) return cancel();
      if (write_failed_ || overflow_) return fail();
      auto exited = child_.has_exited();
      if (!exited) return fail();
      if (*exited) break;
      if (request_done() && !out_) {
        // Nothing left to move: the engine is about to end, so wait for
        // that rather than sleep through the pass.
        (void)child_.wait_for(options_.timing.pass);
        continue;
      }
      pump(options_.timing.pass);
    }
    return finish();
  }

 private:
  bool cancel_requested() const {
    return (job_ != nullptr && job_->cancel_requested()) || options_.stop.stop_requested();
  }

  bool request_done() const { return written_ == request_.size() + 1; }

  // One poll over the request still to write and the reply still to read,
  // for at most `wait`.
  void pump(Clock::duration wait) {
    pollfd entries[2] = {{-1, POLLOUT, 0}, {-1, POLLIN, 0}};
    if (in_ && !request_done()) entries[0].fd = in_.get();
    if (out_) entries[1].fd = out_.get();
    if (::poll(entries, 2, timeout_ms(wait)) <= 0) return;
    if (entries[0].revents != 0) write_some();
    if (entries[1].revents != 0) read_some();
  }

  void write_some() {
    while (!request_done()) {
      const bool body = written_ < request_.size();
      const char* from = body ? request_.data() + written_ : "\n";
      const std::size_t count = body ? request_.size() - written_ : 1;
      ssize_t wrote = ::write(in_.get(), from, count);
      if (wrote > 0) {
        written_ += static_cast<std::size_t>(wrote);
        continue;
      }
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      write_failed_ = true;
      return;
    }
  }

  // Reads what is there into the reply, up to one byte past the limit (the
  // buffer holds no more), and hands it to the parse; an end of file or a
  // read error ends the output.
  void read_some() {
    for (;;) {
      if (reply_.size() > kReplyLimit) {
        overflow_ = true;
        out_.reset();
        return;
      }
      const std::span<char> room = reply_.space();
      ssize_t got = ::read(out_.get(), room.data(), room.size());
      if (got > 0) {
        reply_.commit(static_cast<std::size_t>(got));
        parse_.arrived(reply_.size());
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (got < 0) read_failed_ = true;
      out_.reset();
      return;
    }
  }

  // The engine has ended: the rest of its output, then its reply.
  Outcome finish() {
    auto deadline = Clock::now() + options_.timing.reader_bound;
    bool group_killed = false;
    while (out_) {
      if (cancel_requested()) return cancel();
      auto now = Clock::now();
      if (now >= deadline) {
        // Something the engine started still holds its output open.
        if (group_killed) return fail();
        child_.kill_group(SIGKILL);
        group_killed = true;
        deadline = now + options_.timing.reader_bound;
      }
      pump(std::min<Clock::duration>(options_.timing.pass, deadline - now));
    }
    const base::ExitStatus status = child_.wait();
    if (!status.success() || !request_done() || overflow_ || read_failed_) return fail();
    in_.reset();
    return parse();
  }

  Outcome parse() {
    auto value = parse_.value();
    if (!value.is_object()) return std::unexpected(internal());
    if (auto error = value.find("error"); error != value.end()) return std::unexpected(std::move(*error));
    if (auto result = value.find("result"); result != value.end()) return std::move(*result);
    return std::unexpected(internal());
  }

  // Asks the engine to stop (one more line feed, then the end of its
  // input), lets it end by itself within the grace, then ends everything
  // left of its group. The output meanwhile is read and dropped, so an
  // engine busy writing still sees the request.
  Outcome cancel() {
    // The output is dropped from here on.
    parse_.abandon();
    if (in_) {
      (void)!::write(in_.get(), "\n", 1);  // a full pipe only loses the hint; the end of input follows
      in_.reset();
    }
    const auto deadline = Clock::now() + options_.timing.grace;
    for (;;) {
      auto exited = child_.has_exited();
      if (exited && *exited) break;
      auto now = Clock::now();
      if (now >= deadline) break;
      auto wait = std::min<Clock::duration>(options_.timing.pass, deadline - now);
      if (out_) {
        pump(wait);
        reply_.clear();
      } else {
        (void)child_.wait_for(wait);
      }
    }
    end_group();
    return std::unexpected(jobs::cancelled());
  }

  Outcome fail() {
    parse_.abandon();
    end_group();
    return std::unexpected(internal());
  }

  void end_group() {
    in_.reset();
    child_.kill_group(SIGKILL);
    (void)child_.wait();
    out_.reset();
  }

  base::Child child_;
  base::UniqueFd in_;
  base::UniqueFd out_;
  std::string_view request_;
  const jobs::Job* job_;
  const Options& options_;
  std::size_t written_ = 0;
  reply_buffer::ReplyBuffer reply_;
  // Ends before the reply it reads is released.
  reply_buffer::ParseAlongside parse_{reply_.data()};
  bool write_failed_ = false;
  bool read_failed_ = false;
  bool overflow_ = false;
};

}  // namespace

Outcome run(base::Command command, std::string_view request, const jobs::Job* job, const Options& options) {
  if ((job != nullptr && job->cancel_requested()) || options.stop.stop_requested()) {
    return std::unexpected(jobs::cancelled());
  }
  command.in = base::Stdio::pipe();
  command.out = base::Stdio::pipe();
  command.err = base::Stdio::null();
  command.group = base::ProcessGroup::kNewGroup;
  // The exchange waits for the engine on this thread, so the engine hears
  // of the application's death: SIGTERM is a cancel to it, which ends what
  // it started (the encoder) as well.
  command.parent_death_signal = SIGTERM;
  auto reply = reply_buffer::ReplyBuffer::reserve(kReplyLimit + 1);
  if (!reply) return std::unexpected(internal());
  auto started = base::spawn(command);
  if (!started) return std::unexpected(internal());
  return Exchange(std::move(*started), std::move(*reply), request, job, options).run();
}

}  // namespace quillora::speech::child
