#pragma once

#include <concepts>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

// Application-wide values looked up by type from any thread. A value is
// registered once and lives as long as the application; references handed
// out stay valid until then.
//
// Tasks on other threads use these values too, so none is freed while a
// task may still run: a value that runs tasks (the application's runtime)
// says so with `bool end_tasks()`, which stops its tasks and waits for
// them, false when one was left running past its bound. The application's
// teardown ends every value's tasks before it frees any value, and frees
// none when a task was left running: that task reaches the values through
// the application handle it holds, which keeps them until it lets go.
namespace quillora::framework {

template <typename T>
concept RunsTasks = requires(T& value) {
  { value.end_tasks() } -> std::convertible_to<bool>;
};

class StateRegistry {
 public:
  // Registers `value`; false (and `value` dropped) when a value of this type
  // is already registered.
  template <typename T>
  bool manage(T value) {
    auto stored = std::make_shared<T>(std::move(value));
    std::lock_guard lock(mutex_);
    auto [it, added] = values_.try_emplace(std::type_index(typeid(T)), stored);
    if (added) note_tasks(stored);
    return added;
  }

  // Builds the value in place, for types that cannot be moved (locks,
  // atomics); false (and nothing built) when the type is registered.
  template <typename T, typename... Args>
  bool emplace(Args&&... args) {
    std::lock_guard lock(mutex_);
    auto key = std::type_index(typeid(T));
    if (values_.contains(key)) return false;
    auto stored = std::make_shared<T>(std::forward<Args>(args)...);
    values_.emplace(key, stored);
    note_tasks(stored);
    return true;
  }

  // The registered value, or nullptr.
  template <typename T>
  T* try_state() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // The registered value. Asking for a type nobody registered is a
  // programming error and ends the process.
  template <typename T>
  T& state() const {
    if (T* value = try_state<T>()) return *value;
    std::fputs("state requested for a type that was never managed\n", stderr);
    std::abort();
  }

  // Ends the tasks of every value that runs them; false when one was left
  // running. The values stay meanwhile: a task ending now may still use
  // them.
  bool end_tasks() {
    std::vector<std::function<bool()>> enders;
    {
      std::lock_guard lock(mutex_);
      enders = task_enders_;
    }
    bool all_ended = true;
    for (auto& end : enders) all_ended = end() && all_ended;
    return all_ended;
  }

  // Drops every value (the application is being torn down), unless a task
  // was left running (see above). Values are destroyed outside the lock, so
  // their destructors may use the registry.
  void clear() {
    if (!end_tasks()) return;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values;
    {
      std::lock_guard lock(mutex_);
      values.swap(values_);
      task_enders_.clear();
    }
  }

 private:
  template <typename T>
  void note_tasks(const std::shared_ptr<T>& stored) {  // mutex_ held
    if constexpr (RunsTasks<T>) {
      task_enders_.emplace_back([value = std::weak_ptr<T>(stored)] {
        auto alive = value.lock();
        return !alive || static_cast<bool>(alive->end_tasks());
      });
    }
  }

  mutable std::mutex mutex_{};
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_{};
  std::vector<std::function<bool()>> task_enders_{};
};

}  // namespace quillora::framework
