#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <cerrno>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/process.h"
#include "base/process_io.h"
#include "base/unique_fd.h"
#include "chatgpt/crypto/allow_list.h"
#include "chatgpt/http.h"

namespace quillora::chatgpt::http {

namespace {

// "-w" puts a line feed and at most five digits after the body.
constexpr std::size_t kStatusLineBytes = 6;

bool has_control_byte(std::string_view text) {
  return std::ranges::any_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// Collects curl's standard output on a thread of its own so that a reply
// past the cap can stop the transfer while it runs, instead of being read
// to its end and dropped.
class ReplyReader {
 public:
  // Throws std::system_error when no pipe or thread can be made.
  explicit ReplyReader(std::stop_source over_cap) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::system_category(), "pipe2");
    write_end_.reset(fds[1]);
    thread_ = std::jthread([this, read_end = base::UniqueFd(fds[0]), over_cap]() mutable {
      read(read_end.get(), over_cap);
    });
  }
  ReplyReader(const ReplyReader&) = delete;
  ReplyReader& operator=(const ReplyReader&) = delete;
  ~ReplyReader() { finish(); }

  // The descriptor curl writes to; valid until `finish`.
  [[nodiscard]] int write_end() const { return write_end_.get(); }

  // Call once curl has ended: closes our copy of the write end so the
  // reader sees the end, waits for it and gives what it kept.
  std::string finish() {
    write_end_.reset();
    if (thread_.joinable()) thread_.join();
    return std::move(reply_);
  }

  [[nodiscard]] bool over_cap() const { return over_cap_; }

 private:
  void read(int fd, std::stop_source& over_cap) {
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      // Past the cap the rest is drained unkept until curl is gone.
      if (over_cap_) continue;
      reply_.append(buffer, static_cast<std::size_t>(n));
      if (reply_.size() > kMaxReplyBytes + kStatusLineBytes) {
        over_cap_ = true;
        reply_.clear();
        over_cap.request_stop();
      }
    }
  }

  // Declared first so that it is joined last, after the write end closed.
  std::jthread thread_;
  base::UniqueFd write_end_;
  std::string reply_;
  bool over_cap_ = false;
};

std::expected<HttpResponse, std::string> run_curl(const base::Context& context, std::string config,
                                                  std::string_view body, std::optional<std::string_view> bearer_token,
                                                  std::stop_token stop) {
  // One stop for both the caller's quit and a reply past the cap.
  std::stop_source halt;
  std::stop_callback forward(stop, [&halt] { halt.request_stop(); });
  ReplyReader reader(halt);

  base::Command command(context.tools.curl_on_path, curl_arguments());
  command.env_base(context.environment);
  command.group = base::ProcessGroup::kNewGroup;
  command.in = base::Stdio::from_bytes(std::string(body));
  command.out = base::Stdio::from_fd(reader.write_end());
  command.err = base::Stdio::pipe();
  command.pass_fd(3, base::Stdio::from_bytes(std::move(config)));

  base::RunOptions options;
  options.stderr_cap = kMaxErrorBytes;
  options.stop = halt.get_token();
  auto output = base::run(command, options);
  std::string printed = reader.finish();
  if (!output) return std::unexpected(fmt::format("Failed to invoke curl: {}", output.error().text));

  if (reader.over_cap()) return std::unexpected("HTTP request failed: reply larger than 16 MiB");
  if (output->stopped) return std::unexpected("HTTP request failed: stopped");
  // curl's own message says more than the broken pipe its exit left us.
  if (!output->status.success()) {
    const auto end = output->err_truncated ? base::TextEnd::kCut : base::TextEnd::kWhole;
    return std::unexpected(fmt::format("HTTP request failed: {}", curl_error_detail(output->err, bearer_token, end)));
  }
  if (output->input_failure) return std::unexpected(base::error_text(output->input_failure->error));
  return parse_curl_output(printed);
}

}  // namespace

std::expected<HttpResponse, std::string> http_post(const base::Context& context, std::string_view url,
                                                   std::string_view content_type,
                                                   std::optional<std::string_view> bearer_token,
                                                   std::string_view body, std::stop_token stop) {
  if (auto allowed = crypto::assert_allowed_endpoint(url); !allowed) return std::unexpected(std::move(allowed.error()));
  if (has_control_byte(content_type) || (bearer_token && has_control_byte(*bearer_token))) {
    return std::unexpected("Invalid control character in HTTP header");
  }
  auto config = curl_config(url, content_type, bearer_token);
  if (!config) return std::unexpected(std::move(config.error()));
  // The body goes to curl unescaped; a NUL is refused all the same, as the
  // callers' texts never hold one.
  if (body.find('\0') != std::string_view::npos) return std::unexpected("Null byte in HTTP parameter");

  try {
    return run_curl(context, std::move(*config), body, bearer_token, stop);
  } catch (const std::system_error& error) {
    // No pipe or thread for the reply: the system is out of resources.
    return std::unexpected(fmt::format("HTTP request failed: {}", error.code().message()));
  }
}

}  // namespace quillora::chatgpt::http
