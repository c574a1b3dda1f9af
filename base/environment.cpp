/*
 * Keeps environment variables in a sorted map, filled from `environ` or from strings through the
 * same `add_entry`. Lookups and edits work on that map alone, so the process's own environment is
 * never changed. To start a program, `to_strings` rebuilds the entries and `EnvBlock` lays
 * pointers over them.
 */
#include "base/environment.h"

#include <unistd.h>

namespace quillora::base {

namespace {

void add_entry(Environment::Map& map, std::string_view entry) {
  // Splits at the first "=", so "A=b=c" gives the name "A" and the value "b=c".
  auto eq = entry.find('=');
  if (eq == std::string_view::npos) return;
  // try_emplace keeps the first of duplicate names, as getenv does.
  map.try_emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
}

}  // namespace

Environment Environment::capture() {
  Map map;
  // `environ` itself may be null, for instance after clearenv, which then gives an empty map.
  for (char** entry = ::environ; entry != nullptr && *entry != nullptr; ++entry) add_entry(map, *entry);
  return Environment(std::move(map));
}

const Environment& Environment::process() {
  // Later changes to `environ` do not show up here; `capture` takes a fresh reading.
  static const Environment snapshot = capture();
  return snapshot;
}

Environment Environment::from_strings(const std::vector<std::string>& entries) {
  Map map;
  for (const auto& entry : entries) add_entry(map, entry);
  return Environment(std::move(map));
}

std::optional<std::string> Environment::get(std::string_view name) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Environment::get_non_empty(std::string_view name) const {
  auto value = get(name);
  // Set-but-empty is reported the same as unset; `get` keeps the two apart.
  if (value && value->empty()) return std::nullopt;
  return value;
}

bool Environment::contains(std::string_view name) const { return entries_.find(name) != entries_.end(); }

Environment& Environment::set(std::string name, std::string value) {
  entries_.insert_or_assign(std::move(name), std::move(value));
  return *this;
}

Environment& Environment::remove(std::string_view name) {
  // Finds first and erases by iterator, since the lookup by `string_view` needs no temporary
  // string. An absent name is no error.
  auto it = entries_.find(name);
  if (it != entries_.end()) entries_.erase(it);
  return *this;
}

Environment& Environment::remove_if(const std::function<bool(std::string_view)>& predicate) {
  std::erase_if(entries_, [&](const auto& entry) { return predicate(entry.first); });
  return *this;
}

Environment Environment::with(std::string name, std::string value) const {
  Environment copy = *this;
  copy.set(std::move(name), std::move(value));
  return copy;
}

Environment Environment::without(std::string_view name) const {
  Environment copy = *this;
  copy.remove(name);
  return copy;
}

std::vector<std::string> Environment::to_strings() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [name, value] : entries_) {
    std::string entry;
    entry.reserve(name.size() + 1 + value.size());
    entry.append(name).append(1, '=').append(value);
    out.push_back(std::move(entry));
  }
  return out;
}

EnvBlock::EnvBlock(const Environment& environment) : strings_(environment.to_strings()) {
  pointers_.reserve(strings_.size() + 1);
  // The pointers lead into the strings' own buffers, so `strings_` must not change after this;
  // even a short string moved elsewhere could leave its pointer dangling.
  for (auto& entry : strings_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

}  // namespace quillora::base
