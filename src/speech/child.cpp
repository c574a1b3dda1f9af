#include "speech/child.h"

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

class Exchange final : private reply_buffer::Source {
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
    // The reply is parsed as it arrives, so that the engine's writing and
    // the parse run at once; the parse pulls the output through the same
    // steps as the rest of the exchange.
    parsed_ = nlohmann::ordered_json::parse(reply_buffer::PullIterator(reply_, *this), reply_buffer::PullIterator(),
                                            nullptr, false);
    for (;;) {
      switch (step()) {
        case Step::kGoOn:
          continue;
        case Step::kCancel:
          return cancel();
        case Step::kFail:
          return fail();
        case Step::kOutputEnded:
          return finish();
      }
    }
  }

 private:
  enum class Step { kGoOn, kCancel, kFail, kOutputEnded };

  bool cancel_requested() const {
    return (job_ != nullptr && job_->cancel_requested()) || options_.stop.stop_requested();
  }

  bool request_done() const { return written_ == request_.size() + 1; }

  // One wait of the exchange, at most a pass long: writes the request,
  // reads the reply, notices the engine's end, and after it bounds how
  // long the output may stay open.
  Step step() {
    if (cancel_requested()) return Step::kCancel;
    if (write_failed_ || overflow_ || broken_) return Step::kFail;
    if (!exited_) {
      auto exited = child_.has_exited();
      if (!exited) {
        broken_ = true;
        return Step::kFail;
      }
      if (*exited) {
        exited_ = true;
        deadline_ = Clock::now() + options_.timing.reader_bound;
      }
    }
    if (!exited_) {
      if (request_done() && !out_) {
        // Nothing left to move: the engine is about to end, so wait for
        // that rather than sleep through the pass.
        (void)child_.wait_for(options_.timing.pass);
      } else {
        pump(options_.timing.pass);
      }
      return Step::kGoOn;
    }
    if (!out_) return Step::kOutputEnded;
    const auto now = Clock::now();
    if (now >= deadline_) {
      // Something the engine started still holds its output open.
      if (group_killed_) {
        broken_ = true;
        return Step::kFail;
      }
      child_.kill_group(SIGKILL);
      group_killed_ = true;
      deadline_ = now + options_.timing.reader_bound;
    }
    pump(std::min<Clock::duration>(options_.timing.pass, deadline_ - now));
    return Step::kGoOn;
  }

  // The parse has read all that has arrived.
  bool more() override {
    const std::size_t had = reply_.size();
    while (reply_.size() == had) {
      if (!out_ || step() != Step::kGoOn) return false;
    }
    return true;
  }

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
  // buffer holds no more); an end of file or a read error ends the output.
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
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (got < 0) read_failed_ = true;
      out_.reset();
      return;
    }
  }

  // The engine has ended and its output with it: its status, then its
  // reply, parsed by now.
  Outcome finish() {
    const base::ExitStatus status = child_.wait();
    if (!status.success() || !request_done() || overflow_ || read_failed_) return fail();
    in_.reset();
    if (!parsed_.is_object()) return std::unexpected(internal());
    if (auto error = parsed_.find("error"); error != parsed_.end()) return std::unexpected(std::move(*error));
    if (auto result = parsed_.find("result"); result != parsed_.end()) return std::move(*result);
    return std::unexpected(internal());
  }

  // Asks the engine to stop (one more line feed, then the end of its
  // input), lets it end by itself within the grace, then ends everything
  // left of its group. The output meanwhile is read and dropped, so an
  // engine busy writing still sees the request.
  Outcome cancel() {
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
  nlohmann::ordered_json parsed_{};
  bool write_failed_ = false;
  bool read_failed_ = false;
  bool overflow_ = false;
  // The engine could not be looked at, or its output outlived it twice the
  // reader bound.
  bool broken_ = false;
  bool exited_ = false;
  bool group_killed_ = false;
  Clock::time_point deadline_{};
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
  auto reply = reply_buffer::ReplyBuffer::reserve(kReplyLimit + 1);
  if (!reply) return std::unexpected(internal());
  auto started = base::spawn(command);
  if (!started) return std::unexpected(internal());
  return Exchange(std::move(*started), std::move(*reply), request, job, options).run();
}

}  // namespace quillora::speech::child
