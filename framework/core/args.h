#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "framework/core/ipc.h"
#include "framework/core/window.h"

// Takes a command's arguments out of a page call's payload, one key at a
// time, with the texts the page receives when one cannot be taken:
//   "invalid args `{key}` for command `{command}`: {reason}", the reason being
//   "command {command} missing required key {key}",
//   "command {command} expected a value for key {key} but the IPC call used a bytes payload",
//   or the JSON reader's "invalid type: …, expected …" / "invalid value: …,
//   expected …" / "unknown variant `…`, expected …".
namespace quillora::framework {

// Converts one JSON value to T; the error is the bare reason (the
// serde-style description), without the invalid-args wrapping. By default
// base::ValueReader<T> converts: std::string, bool, std::uint16_t/32/64 (range
// checked), Bytes (numbers 0..255), std::vector<std::string>, and any record
// or enumeration with a ValueReader specialisation.
template <typename T>
using ArgConverter = std::function<std::expected<T, std::string>(const nlohmann::json&)>;

class ArgsReader {
 public:
  // `window` resolves channel ids; it may be null when no channel is read.
  ArgsReader(std::string_view command, const Payload& payload, const Window* window = nullptr);

  // A required value.
  template <typename T>
  std::expected<T, std::string> value(std::string_view key) const {
    return value<T>(key, &base::read_value<T>);
  }
  template <typename T>
  std::expected<T, std::string> value(std::string_view key, const ArgConverter<T>& convert) const {
    auto member = find(key, /*optional=*/false);
    if (!member) return std::unexpected(std::move(member.error()));
    auto converted = convert(**member);
    if (!converted) return std::unexpected(invalid(key, converted.error()));
    return std::move(*converted);
  }

  // An optional value: a missing member or null gives none.
  template <typename T>
  std::expected<std::optional<T>, std::string> optional(std::string_view key) const {
    return optional<T>(key, &base::read_value<T>);
  }
  template <typename T>
  std::expected<std::optional<T>, std::string> optional(std::string_view key, const ArgConverter<T>& convert) const {
    auto member = find(key, /*optional=*/true);
    if (!member) return std::unexpected(std::move(member.error()));
    if (*member == nullptr || (*member)->is_null()) return std::optional<T>{};
    auto converted = convert(**member);
    if (!converted) return std::unexpected(invalid(key, converted.error()));
    return std::optional<T>{std::move(*converted)};
  }

  // Any JSON value, null included; a missing member fails.
  std::expected<nlohmann::json, std::string> json(std::string_view key) const;

  // A channel the page created for this call, written as its id string.
  std::expected<Channel, std::string> channel(std::string_view key) const;

  // The full rejection text for `key` with `reason`.
  [[nodiscard]] std::string invalid(std::string_view key, std::string_view reason) const;

 private:
  // The member for `key` (nullptr when missing and optional), or the
  // rejection text.
  std::expected<const nlohmann::json*, std::string> find(std::string_view key, bool optional) const;

  std::string_view command_{};
  const Payload& payload_;
  const Window* window_;
};

}  // namespace quillora::framework
