/*
 * Keeps the running speech operations and the cancels that arrived before theirs. `register_job`
 * adds a Running entry and returns a Job sharing its flag; `cancel` sets that flag, or leaves a
 * Cancelled marker that makes a registration of the same key fail while it lasts. `mutex_` guards
 * the entries, while a Job reads its flag without it. Destroying or releasing the Job erases its
 * entry.
 */
#include "speech/jobs.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace quillora::speech::jobs {

namespace {

Error code(std::string_view value) { return Error{{"code", value}}; }

bool id_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

}  // namespace

bool valid_request_id(std::string_view id) { return id.size() == 36 && std::ranges::all_of(id, id_character); }

std::size_t KeyHash::operator()(const Key& key) const noexcept {
  std::size_t label = std::hash<std::string>{}(key.label);
  // The shifts make the order of the two hashes count; a plain XOR would give 0 for equal strings
  // and the same value for a swapped pair.
  return label ^ (std::hash<std::string>{}(key.request_id) + 0x9e3779b97f4a7c15ULL + (label << 6) + (label >> 2));
}

std::expected<Key, Error> key(std::string_view label, std::string_view request_id) {
  if (!valid_request_id(request_id)) return std::unexpected(code("settings"));
  return Key{std::string(label), std::string(request_id)};
}

Error cancelled() { return code("cancelled"); }

Job::Job(Job&& other) noexcept
    : table_(std::exchange(other.table_, nullptr)), key_(std::move(other.key_)), flag_(std::move(other.flag_)) {}

Job& Job::operator=(Job&& other) noexcept {
  if (this != &other) {
    // Gives up the entry this job already holds, which would otherwise stay in the table with no
    // job to remove it.
    release();
    table_ = std::exchange(other.table_, nullptr);
    key_ = std::move(other.key_);
    flag_ = std::move(other.flag_);
  }
  return *this;
}

Job::~Job() { release(); }

void Job::release() {
  // Clearing `table_` first makes a second release do nothing; otherwise it could erase a later
  // job registered under the same key.
  if (Table* table = std::exchange(table_, nullptr)) table->release(key_);
}

Table::Table(std::shared_ptr<const base::Clock> clock) : clock_(std::move(clock)) {}

std::expected<Job, Error> Table::register_job(std::string_view label, std::string_view request_id) {
  auto formed = key(label, request_id);
  if (!formed) return std::unexpected(formed.error());
  std::lock_guard lock(mutex_);
  drop_expired(clock_->steady_now());
  if (auto found = entries_.find(*formed); found != entries_.end()) {
    if (std::holds_alternative<Running>(found->second)) return std::unexpected(code("settings"));
    // The cancel came first: it consumes this job, and the key is free again.
    entries_.erase(found);
    return std::unexpected(cancelled());
  }
  if (entries_.size() >= kCapacity) return std::unexpected(code("limit"));
  auto flag = std::make_shared<std::atomic<bool>>(false);
  entries_.emplace(*formed, Running{flag});
  // The temporary Job is destroyed while the lock is still held. Being moved from, it has a null
  // `table_`, so it neither locks `mutex_` again nor erases the new entry.
  return Job(this, std::move(*formed), std::move(flag));
}

std::expected<void, Error> Table::cancel(std::string_view label, std::string_view request_id) {
  auto formed = key(label, request_id);
  if (!formed) return std::unexpected(formed.error());
  std::lock_guard lock(mutex_);
  const auto now = clock_->steady_now();
  drop_expired(now);
  auto found = entries_.find(*formed);
  if (found != entries_.end()) {
    if (auto* running = std::get_if<Running>(&found->second)) {
      // The entry stays until its job goes, so a repeated cancel finds it and succeeds again.
      running->flag->store(true, std::memory_order_release);
      return {};
    }
    // A marker already waits for this call: the cancel stands recorded.
    if (entries_.size() >= kCapacity) return {};
  }
  // No room for a marker: the call would run uncancelled, so the cancel
  // must not answer as if it had been recorded.
  if (found == entries_.end() && entries_.size() >= kCapacity) return std::unexpected(code("limit"));
  // A repeated early cancel replaces its marker and starts the ten seconds anew.
  entries_.insert_or_assign(std::move(*formed), Cancelled{now + kMarkerLife});
  return {};
}

std::size_t Table::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void Table::release(const Key& key) {
  std::lock_guard lock(mutex_);
  entries_.erase(key);
}

void Table::drop_expired(std::chrono::steady_clock::time_point now) {
  std::erase_if(entries_, [now](const auto& entry) {
    const auto* marker = std::get_if<Cancelled>(&entry.second);
    // A marker set at second 100 still counts at 109 and is dropped at 110; running entries do not
    // expire.
    return marker != nullptr && marker->expiry <= now;
  });
}

Table& table() {
  static Table jobs;
  return jobs;
}

std::expected<Job, Error> register_job(std::string_view label, std::string_view request_id) {
  return table().register_job(label, request_id);
}

std::expected<void, Error> cancel(std::string_view label, std::string_view request_id) {
  return table().cancel(label, request_id);
}

}  // namespace quillora::speech::jobs
