#include "config/verdicts.h"

namespace quillora::config {

namespace {

// Every input of the check, each after its length: command names come from
// the pages and may hold any byte, and two different calls must never share
// a key.
void write_key(std::string& key, const framework::IpcCheck& check) {
  key.clear();
  const auto append = [&key](std::string_view part) {
    const std::size_t size = part.size();
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    key.append(part);
  };
  append(check.command);
  append(check.window_label);
  append(check.webview_label);
  key.push_back(check.origin.is_local() ? 'L' : 'R');
  append(check.origin.url);
}

}  // namespace

bool Verdicts::allowed(const framework::IpcCheck& check, const std::function<bool()>& decide) {
  std::scoped_lock lock(mutex_);
  write_key(key_, check);
  if (const auto known = verdicts_.find(key_); known != verdicts_.end()) return known->second;
  const bool verdict = decide();
  if (verdicts_.size() >= capacity_) verdicts_.clear();
  verdicts_.emplace(key_, verdict);
  return verdict;
}

}  // namespace quillora::config
