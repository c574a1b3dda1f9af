#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

// Application-wide values looked up by type from any thread. A value is
// registered once and lives as long as the application; references handed
// out stay valid until then.
namespace quillora::framework {

class StateRegistry {
 public:
  // Registers `value`; false (and `value` dropped) when a value of this type
  // is already registered.
  template <typename T>
  bool manage(T value) {
    auto stored = std::make_shared<T>(std::move(value));
    std::lock_guard lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::move(stored)).second;
  }

  // Builds the value in place, for types that cannot be moved (locks,
  // atomics); false (and nothing built) when the type is registered.
  template <typename T, typename... Args>
  bool emplace(Args&&... args) {
    std::lock_guard lock(mutex_);
    auto key = std::type_index(typeid(T));
    if (values_.contains(key)) return false;
    values_.emplace(key, std::make_shared<T>(std::forward<Args>(args)...));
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

  // Drops every value (the application is being torn down). Values are
  // destroyed outside the lock, so their destructors may use the registry.
  void clear() {
    std::unordered_map<std::type_index, std::shared_ptr<void>> values;
    {
      std::lock_guard lock(mutex_);
      values.swap(values_);
    }
  }

 private:
  mutable std::mutex mutex_{};
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_{};
};

}  // namespace quillora::framework
