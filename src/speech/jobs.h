#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/clock.h"

// The speech operations that the page may cancel, keyed by window and the
// page's request id. A cancel may overtake the call it cancels, so a cancel
// for an id that is not running leaves a short-lived marker that the
// registration then consumes.
namespace quillora::speech::jobs {

// A failure, as the page receives it: {"code": ...}.
using Error = nlohmann::ordered_json;

inline constexpr std::size_t kCapacity = 128;
inline constexpr std::chrono::seconds kMarkerLife{10};

// The page's request ids (and rehearsal export ids): exactly 36 bytes, each
// a hexadecimal digit of either case or a hyphen, wherever it stands.
[[nodiscard]] bool valid_request_id(std::string_view id);

struct Key {
  std::string label;
  std::string request_id;
  bool operator==(const Key&) const = default;
};

struct KeyHash {
  std::size_t operator()(const Key& key) const noexcept;
};

// The key, or {"code":"settings"} for a request id of the wrong form.
[[nodiscard]] std::expected<Key, Error> key(std::string_view label, std::string_view request_id);

// {"code":"cancelled"}.
[[nodiscard]] Error cancelled();

class Table;

// One registered operation; its entry leaves the table when this goes away.
class Job {
 public:
  Job(Job&& other) noexcept;
  Job& operator=(Job&& other) noexcept;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job();

  [[nodiscard]] const Key& key() const { return key_; }
  // Read without the table's lock.
  [[nodiscard]] bool cancel_requested() const { return flag_->load(std::memory_order_acquire); }
  // Removes the entry now (the operation is over).
  void release();

 private:
  friend class Table;
  Job(Table* table, Key key, std::shared_ptr<std::atomic<bool>> flag)
      : table_(table), key_(std::move(key)), flag_(std::move(flag)) {}

  Table* table_;
  Key key_;
  std::shared_ptr<std::atomic<bool>> flag_;
};

// The table itself. The process has one (`table()`); tests make their own
// with a clock they move. A table outlives every job registered in it.
class Table {
 public:
  explicit Table(std::shared_ptr<const base::Clock> clock = base::Clock::real());
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  [[nodiscard]] std::expected<Job, Error> register_job(std::string_view label, std::string_view request_id);
  std::expected<void, Error> cancel(std::string_view label, std::string_view request_id);

  // Entries held now, expired markers included until the next lookup.
  [[nodiscard]] std::size_t size() const;

 private:
  friend class Job;
  struct Running {
    std::shared_ptr<std::atomic<bool>> flag;
  };
  struct Cancelled {
    std::chrono::steady_clock::time_point expiry;
  };
  using Entry = std::variant<Running, Cancelled>;

  void release(const Key& key);
  // Requires `mutex_`.
  void drop_expired(std::chrono::steady_clock::time_point now);

  std::shared_ptr<const base::Clock> clock_;
  mutable std::mutex mutex_;
  std::unordered_map<Key, Entry, KeyHash> entries_;
};

// The process-wide table.
[[nodiscard]] Table& table();

// Registering and cancelling in the process-wide table.
[[nodiscard]] std::expected<Job, Error> register_job(std::string_view label, std::string_view request_id);
std::expected<void, Error> cancel(std::string_view label, std::string_view request_id);

}  // namespace quillora::speech::jobs
