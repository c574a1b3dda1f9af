#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include "acp/error_codes.h"
#include "acp/wire.h"
#include "base/json.h"
#include "diagnostics/diagnostics.h"

namespace quillora::acp::wire {

namespace {

constexpr std::size_t kReadBuffer = 65'536;
// Deeper values are not read: answering a request echoes its id, and
// writing a value walks it recursively.
constexpr std::size_t kMaxDepth = 512;
constexpr char kPermissionMethod[] = "session/request_permission";
constexpr std::int64_t kNotSignedIn = -32000;

// Takes a member out of the object: absent and null are different.
std::optional<json> take(json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  json value = std::move(*found);
  object.erase(found);
  return value;
}

// An id this client could have sent: an integer in 0..2^64-1.
std::optional<std::uint64_t> response_id(const std::optional<json>& id) {
  if (!id) return std::nullopt;
  if (id->is_number_unsigned()) return id->get<std::uint64_t>();
  if (id->is_number_integer() && id->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(id->get<std::int64_t>());
  return std::nullopt;
}

// The error text a failed response gives its call.
std::string error_text(const json& error) {
  std::int64_t code = 0;
  std::string message;
  if (error.is_object()) {
    auto found = error.find("code");
    if (found != error.end() && found->is_number_integer()) {
      // An unsigned value past the signed range does not fit.
      if (!found->is_number_unsigned() || found->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max()) {
        code = found->get<std::int64_t>();
      }
    }
    message = protocol::text_of(error.contains("message") ? &error["message"] : nullptr);
  }
  protocol::RpcError failure{code, std::move(message)};
  if (failure.code == kNotSignedIn) return "acp-not-signed-in";
  if (!failure.message.empty()) return "acp-error:" + failure.message;
  return "acp-error";
}

// Takes in what is in the pipe now, and no more: an agent that keeps
// printing cannot hold the reader here.
template <class TakeIn>
void drain(int output, std::array<char, kReadBuffer>& buffer, TakeIn& take_in) {
  int pending = 0;
  if (::ioctl(output, FIONREAD, &pending) != 0 || pending <= 0) return;
  std::size_t left = static_cast<std::size_t>(pending);
  while (left > 0) {
    ssize_t got = ::read(output, buffer.data(), std::min(left, buffer.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    left -= static_cast<std::size_t>(got);
    if (!take_in(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) return;
  }
}

}  // namespace

std::thread start_reader(std::shared_ptr<Inner> inner, base::UniqueFd output) {
  return std::thread([inner = std::move(inner), output = std::move(output)]() mutable {
    ::pthread_setname_np(::pthread_self(), "acp-agent");
    inner->read(std::move(output));
  });
}

void Inner::read(base::UniqueFd output) {
  std::array<char, kReadBuffer> buffer;
  std::string line;
  bool cut = false;
  // Takes in one read's bytes; false once reading must end.
  auto take_in = [&](std::string_view chunk) {
    while (!chunk.empty()) {
      auto feed = chunk.find('\n');
      std::size_t taken = feed == std::string_view::npos ? chunk.size() : feed + 1;
      if (line.size() + taken > kMaxLine) {
        // An over-long line ends the session like an end of stream, but
        // the page is told that it was cut.
        cut = true;
        return false;
      }
      line.append(chunk.substr(0, taken));
      chunk.remove_prefix(taken);
      if (feed == std::string_view::npos) break;
      line.pop_back();
      handle_line(line);
      line.clear();
      if (line.capacity() > kKeptLineBuffer) line.shrink_to_fit();
      if (stop_.load()) return false;
    }
    return true;
  };
  for (;;) {
    pollfd waits[2] = {{output.get(), POLLIN, 0}, {reader_wake_.fd(), POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waits[1].revents != 0) {
      // A failed write can wake the reader while the agent's last lines
      // (the turn's answer) already sit in the pipe: they still count. After
      // a reap the agent is gone on purpose and nothing more is read. A reap
      // takes the child out before it wakes the reader; a peer without a
      // child is never woken by one.
      const bool reaped = pid_ != 0 && !child_.with([](const auto& held) { return held.has_value(); });
      if (!reaped) {
        drain(output.get(), buffer, take_in);
        // As at the end of the stream, a last line without a line feed
        // still counts.
        if (!line.empty() && !stop_.load()) handle_line(line);
      }
      break;
    }
    ssize_t got = ::read(output.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A last line without a line feed still counts.
      if (!line.empty() && !stop_.load()) handle_line(line);
      break;
    }
    if (!take_in(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) break;
  }
  end_of_reading(cut);
  // The read end closes last, when `output` goes.
}

void Inner::handle_line(std::string_view line) {
  touch();
  auto parsed = base::parse_strict(line, {.reject_duplicate_keys = false, .reject_bom = false, .max_depth = kMaxDepth});
  if (!parsed || !parsed->is_object()) return;
  json& message = *parsed;
  auto version = message.find("jsonrpc");
  if (version == message.end() || !version->is_string() || *version != "2.0") return;

  std::optional<json> params = take(message, "params");
  std::optional<json> method = take(message, "method");
  std::optional<json> id = take(message, "id");

  if (!method) {
    auto known = response_id(id);
    if (!known) return;
    if (auto error = take(message, "error")) {
      handle_response(*id, std::unexpected(error_text(*error)));
    } else if (auto result = take(message, "result")) {
      handle_response(*id, std::move(*result));
    }
    return;
  }
  if (!method->is_string()) return;
  const std::string& name = method->get_ref<const std::string&>();
  if (!id) {
    handle_notification(name, params ? *params : json());
  } else if (!id->is_null()) {
    handle_request(name, std::move(*id), params ? *params : json());
  }
}

void Inner::handle_response(const json& id, std::expected<json, std::string> answer) {
  std::shared_ptr<ReplySlot> slot;
  {
    auto calls = pending_.lock();
    auto found = calls->waiting.find(*response_id(id));
    if (found == calls->waiting.end()) return;
    slot = std::move(found->second);
    calls->waiting.erase(found);
  }
  slot->put(std::move(answer));
}

void Inner::handle_notification(const std::string& method, const json& params) {
  if (method != "session/update" || !params.is_object()) return;
  auto session = params.find("sessionId");
  if (session == params.end() || !session->is_string()) return;
  if (session->get_ref<const std::string&>() != session_id()) return;
  auto update = params.find("update");
  if (update == params.end()) return;
  if (auto event = protocol::update_event(*update)) emit(*event);
}

void Inner::handle_request(const std::string& method, json id, const json& params) {
  if (method != kPermissionMethod) {
    (void)write(protocol::method_not_offered(std::move(id)));
    return;
  }
  protocol::PermissionReading reading = protocol::permission(params);
  if (reading.refused || !busy()) {
    (void)write(protocol::reply(std::move(id), protocol::permission_outcome(reading.reject)));
    if (reading.refused) emit(protocol::RefusedEvent{reading.title});
    return;
  }
  std::uint32_t ticket = next_ticket_.fetch_add(1);
  asks_.lock()->emplace(ticket, Ask{reading.allow, reading.reject, std::move(id)});
  emit(protocol::PermissionEvent{ticket, reading.title, reading.tool_kind, reading.allow.has_value()});
}

void Inner::end_of_reading(bool cut) {
  exited_.store(true);
  bool stopped = stop_.load();
  if (cut && !stopped) diagnostics::write(diagnostics::record::AgentLineCut{kMaxLine});
  std::optional<int> code = reap(timeouts_.reap_grace);
  // Another path may have reaped the agent first; its code still counts.
  if (!code) code = exit_code_.snapshot();
  std::string reason = stopped ? "acp-closed" : code ? "acp-exited:" + std::to_string(*code) : "acp-exited";
  asks_.lock()->clear();
  // The page hears of the end before a waiting call does: a page that sees
  // a turn rejected as "acp-exited" has seen the agent's exit.
  if (!stopped) emit(protocol::ExitEvent{code, cut ? std::optional<std::string>(kLineTooLong) : std::nullopt});
  close_calls(reason);
}

}  // namespace quillora::acp::wire
