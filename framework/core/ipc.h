#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

// The pieces of one page call: what the page sent, where it came from, and
// the one-shot answer back. Channels carry a stream of messages to the page.
namespace quillora::framework {

using Bytes = std::vector<std::uint8_t>;

// The argument object of `invoke`, or a raw request body.
using Payload = std::variant<nlohmann::json, Bytes>;

// Request headers; names compare without regard to case.
class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<std::pair<std::string, std::string>> entries);

  void set(std::string_view name, std::string value);
  void remove(std::string_view name);
  [[nodiscard]] std::optional<std::string_view> get(std::string_view name) const;
  [[nodiscard]] bool empty() const { return values_.empty(); }
  // Lower-cased name → value, in name order.
  [[nodiscard]] const std::map<std::string, std::string>& entries() const { return values_; }

 private:
  std::map<std::string, std::string> values_{};
};

// Where the calling page came from, decided natively (never taken from the
// page): our own embedded interface, or any other page known by its URL.
struct Origin {
  enum class Kind : std::uint8_t { Local, Remote };
  Kind kind = Kind::Local;
  std::string url{};  // the web view's current URL; empty for Local

  static Origin local() { return {Kind::Local, {}}; }
  static Origin remote(std::string url) { return {Kind::Remote, std::move(url)}; }
  [[nodiscard]] bool is_local() const { return kind == Kind::Local; }
  bool operator==(const Origin&) const = default;
};

// How a page call ends: its promise resolved (ok) or rejected with `value`.
// Answers and channel messages keep object members in the order they were
// written (records answer in their declared order).
struct IpcAnswer {
  bool ok = false;
  nlohmann::ordered_json value{};
  bool operator==(const IpcAnswer&) const = default;
};

// Settles one page call exactly once. It is move-only and resolve/reject
// consume it (call them on an rvalue: `std::move(responder).resolve(v)`), so
// a second answer cannot be written without an explicit move. One dropped
// unanswered rejects the call, so a page never waits forever.
// Any thread may settle; the answer is carried to the main thread.
class Responder {
 public:
  using Deliver = std::function<void(IpcAnswer)>;

  Responder() = default;
  Responder(std::string command, Deliver deliver);
  Responder(Responder&& other) noexcept = default;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(nlohmann::ordered_json value) &&;
  void reject(nlohmann::ordered_json value) &&;
  void settle(std::expected<nlohmann::ordered_json, nlohmann::ordered_json> outcome) &&;

  // False once settled or moved from.
  [[nodiscard]] bool pending() const { return state_ != nullptr; }
  [[nodiscard]] const std::string& command() const;

 private:
  struct State {
    std::string command;
    Deliver deliver;
  };
  void finish(IpcAnswer answer);
  std::unique_ptr<State> state_{};
};

// The text a call is rejected with when its responder was dropped unanswered.
std::string dropped_answer_text(std::string_view command);

// The native end of a page channel. Implemented by the framework core; tests
// may supply their own.
class ChannelLink {
 public:
  virtual ~ChannelLink() = default;
  // Queues one message for the page; false when the page is gone.
  virtual bool post(nlohmann::ordered_json message) = 0;
  [[nodiscard]] virtual bool open() const = 0;
  // Messages posted that the page has not taken yet.
  [[nodiscard]] virtual std::size_t undelivered() const { return 0; }
  // Bytes of those messages, as the channel's bound counts them.
  [[nodiscard]] virtual std::size_t queued_bytes() const { return 0; }
  // See Channel::watch_progress; -1 where the link has no descriptor.
  [[nodiscard]] virtual int watch_progress() { return -1; }
};

// Sends messages to a channel the page created for one call. Cheap to copy,
// usable from any thread. Messages arrive in the order they were sent. A
// channel holds a bounded number of bytes for its page: a send from any
// thread but the main one waits while it is full, until the page has taken
// enough, the page goes or the application quits. Once the page is gone (it
// navigated or reloaded, removed the channel, or its window was destroyed)
// or the application quits, every send fails with "closed".
class Channel {
 public:
  Channel() = default;
  Channel(std::string id, std::shared_ptr<ChannelLink> link) : id_(std::move(id)), link_(std::move(link)) {}

  std::expected<void, std::string> send(nlohmann::ordered_json message) const;
  [[nodiscard]] bool is_open() const { return link_ && link_->open(); }
  // Messages sent that the page has not evaluated yet: a sender that
  // outruns the page can wait on this instead of queueing without bound.
  [[nodiscard]] std::size_t undelivered() const { return link_ ? link_->undelivered() : 0; }
  [[nodiscard]] std::size_t queued_bytes() const { return link_ ? link_->queued_bytes() : 0; }
  // For a sender that waits in poll() beside its other descriptors rather
  // than in send(): a descriptor that turns readable the next time the page
  // takes messages, or once the channel closes (the page went, or the
  // application quits). Call it before looking at undelivered(), then
  // sleep on it while that is still too many. The channel owns it; -1 when
  // none could be made (look again now and then instead).
  [[nodiscard]] int watch_progress() const { return link_ ? link_->watch_progress() : -1; }
  [[nodiscard]] const std::string& id() const { return id_; }

 private:
  std::string id_{};
  std::shared_ptr<ChannelLink> link_{};
};

// A page writes a channel argument as this prefix followed by decimal digits.
inline constexpr std::string_view kChannelIdPrefix = "ipc-channel:";
[[nodiscard]] bool is_channel_id(std::string_view text);

}  // namespace quillora::framework
