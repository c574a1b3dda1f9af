#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "framework/core/app.h"

// The capability table's verdicts, remembered per shape of call. A page
// calls the same few commands from the same address many times a second,
// and matching its address against every grant's patterns is the largest
// part of the check; the table never changes once resolved, so a verdict
// given once holds for as long as the application runs.
namespace quillora::config {

inline constexpr std::size_t kRememberedVerdicts = 256;

class Verdicts {
 public:
  explicit Verdicts(std::size_t capacity = kRememberedVerdicts) : capacity_(capacity) {}

  // Whether `check` is allowed: the remembered verdict, or the one `decide`
  // gives, remembered from then on. Past `capacity` shapes (command names
  // come from the pages) everything remembered is forgotten at once.
  bool allowed(const framework::IpcCheck& check, const std::function<bool()>& decide);

 private:
  std::size_t capacity_;
  std::mutex mutex_;
  std::unordered_map<std::string, bool> verdicts_;
  std::string key_;  // reused, so that a remembered call allocates nothing
};

}  // namespace quillora::config
