/*
 * Takes one command's arguments out of its payload and turns each failure into the text for the
 * page. Both json and channel fetch their member through find and wrap further reasons with
 * invalid. The payload is held by reference and must outlive the reader, as must the text behind
 * the command name.
 */
#include "framework/core/args.h"

#include <fmt/format.h>

namespace quillora::framework {

ArgsReader::ArgsReader(std::string_view command, const Payload& payload, const Window* window)
    : command_(command), payload_(payload), window_(window) {}

std::string ArgsReader::invalid(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

std::expected<const nlohmann::json*, std::string> ArgsReader::find(std::string_view key, bool optional) const {
  const auto* object = std::get_if<nlohmann::json>(&payload_);
  if (object == nullptr) {
    return std::unexpected(invalid(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key)));
  }
  // A JSON payload that is not an object, such as an array, counts as lacking the key: nullptr if
  // optional, an error if required. A bytes payload fails either way.
  if (object->is_object()) {
    auto it = object->find(key);
    // The pointer leads into the payload itself. A member holding null is still found, so json
    // returns null for it.
    if (it != object->end()) return &*it;
  }
  if (optional) return nullptr;
  return std::unexpected(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
}

std::expected<nlohmann::json, std::string> ArgsReader::json(std::string_view key) const {
  auto member = find(key, /*optional=*/false);
  if (!member) return std::unexpected(std::move(member.error()));
  return **member;
}

std::expected<Channel, std::string> ArgsReader::channel(std::string_view key) const {
  auto member = find(key, /*optional=*/false);
  if (!member) return std::unexpected(std::move(member.error()));
  const nlohmann::json& value = **member;
  constexpr std::string_view kExpected = "a channel id";
  if (!value.is_string()) return std::unexpected(invalid(key, base::invalid_type_of(value, kExpected)));
  // get_ref throws on any other type, so the string check must come first.
  const auto& id = value.get_ref<const std::string&>();
  if (!is_channel_id(id)) return std::unexpected(invalid(key, base::invalid_value_of(value, kExpected)));
  if (window_ == nullptr) return std::unexpected(invalid(key, "the call has no window to carry a channel"));
  auto channel = window_->channel(id);
  if (!channel) return std::unexpected(invalid(key, channel.error()));
  return std::move(*channel);
}

}  // namespace quillora::framework
