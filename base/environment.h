#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::base {

// A copy of a process environment: names and values as raw bytes. Code reads
// variables from a snapshot handed to it instead of calling getenv, so tests
// can give it any environment (a temporary HOME, a stand-in PATH) without
// touching the process's own.
class Environment {
 public:
  using Map = std::map<std::string, std::string, std::less<>>;

  // An empty environment.
  Environment() = default;
  explicit Environment(Map entries) : entries_(std::move(entries)) {}

  // Reads `environ` now. An entry without "=" is skipped; of duplicate names
  // the first one wins, as getenv would answer.
  [[nodiscard]] static Environment capture();

  // The snapshot taken the first time this is called (thread-safe). The
  // application calls it once at start-up and passes copies around.
  [[nodiscard]] static const Environment& process();

  // Builds a snapshot from "NAME=value" strings (entries without "=" skipped).
  [[nodiscard]] static Environment from_strings(const std::vector<std::string>& entries);

  [[nodiscard]] std::optional<std::string> get(std::string_view name) const;
  // The value when the variable is set and not empty.
  [[nodiscard]] std::optional<std::string> get_non_empty(std::string_view name) const;
  [[nodiscard]] bool contains(std::string_view name) const;

  // In-place edits. `set` replaces an existing value.
  Environment& set(std::string name, std::string value);
  Environment& remove(std::string_view name);
  Environment& remove_if(const std::function<bool(std::string_view name)>& predicate);

  // Copies with one edit applied.
  [[nodiscard]] Environment with(std::string name, std::string value) const;
  [[nodiscard]] Environment without(std::string_view name) const;

  [[nodiscard]] const Map& entries() const noexcept { return entries_; }
  [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }

  // "NAME=value" strings in name order.
  [[nodiscard]] std::vector<std::string> to_strings() const;

  bool operator==(const Environment&) const = default;

 private:
  Map entries_;
};

// A NULL-terminated `envp` array that owns its strings; keep it alive for as
// long as the pointers are used (e.g. across a posix_spawn call).
class EnvBlock {
 public:
  explicit EnvBlock(const Environment& environment);
  EnvBlock(const EnvBlock&) = delete;
  EnvBlock& operator=(const EnvBlock&) = delete;

  [[nodiscard]] char* const* envp() const noexcept { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

}  // namespace quillora::base
