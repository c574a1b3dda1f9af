#include "chatgpt/redact.h"

#include "base/json.h"
#include "base/secrets.h"
#include "base/text.h"
#include "chatgpt/credentials.h"

namespace quillora::chatgpt::redact {

namespace {

std::optional<std::string> message_of(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  if (auto error = body.find("error"); error != body.end() && error->is_object()) {
    if (auto message = error->find("message"); message != error->end() && message->is_string()) {
      return message->get<std::string>();
    }
  }
  if (auto message = body.find("message"); message != body.end() && message->is_string()) {
    return message->get<std::string>();
  }
  return std::nullopt;
}

// The detail on one line: every line break a screen would show (a line
// feed, a carriage return, U+0085, U+2028, U+2029) and every tab becomes a
// space.
std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const base::Utf8Step step = base::decode_utf8_step(text, at);
    const char32_t c = step.scalar;
    const bool breaks = step.valid && (c == U'\t' || c == U'\n' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029);
    if (breaks) {
      out += ' ';
    } else {
      out.append(text, at, step.length);
    }
    at += step.length;
  }
  return out;
}

}  // namespace

std::optional<std::string> sanitize_responses_error_detail(std::string_view body,
                                                           const std::vector<std::string>& secrets) {
  auto parsed = base::parse_strict(body, base::StrictOptions{.reject_duplicate_keys = false});
  if (!parsed) return std::nullopt;
  auto message = message_of(*parsed);
  if (!message) return std::nullopt;

  // Only the start of a long message can be shown, and every rule below
  // then costs what that start costs. What the cut may have split is taken
  // out to the cut.
  const std::string_view start = base::cut_bytes(*message, kMaxReadBytes);
  const base::TextEnd end = start.size() < message->size() ? base::TextEnd::kCut : base::TextEnd::kWhole;

  // Secrets and credentials first, while a line break still shows where a
  // server wrapped a token; the detail is made one line afterwards.
  std::string text(start);
  for (const auto& secret : secrets) {
    if (auto replaced = base::replace_secret(text, secret, end)) text = std::move(*replaced);
  }
  const std::string out = one_line(credentials::take_out(text, end));

  const std::string_view trimmed = base::trim(out);
  if (trimmed.empty()) return std::nullopt;
  if (base::scalar_count(trimmed) > kMaxDetailScalars) {
    return std::string(base::cut_scalars(trimmed, kMaxDetailScalars)) + "\u2026";
  }
  if (end == base::TextEnd::kCut) return std::string(trimmed) + "\u2026";
  return std::string(trimmed);
}

nlohmann::json sanitize_output_for_stateless_input(const nlohmann::json& output) {
  nlohmann::json items = nlohmann::json::array();
  if (!output.is_array()) return items;
  auto text_or = [](const nlohmann::json& item, std::string_view key, std::string_view fallback) {
    auto found = item.find(key);
    return found != item.end() && found->is_string() ? found->get<std::string>() : std::string(fallback);
  };
  for (const auto& item : output) {
    if (!item.is_object()) continue;
    auto type = item.find("type");
    if (type == item.end() || !type->is_string()) continue;
    if (*type == "message") {
      auto content = item.find("content");
      if (content == item.end() || content->is_null()) continue;
      auto role = item.find("role");
      const bool user = role != item.end() && role->is_string() && *role == "user";
      items.push_back({{"content", *content}, {"role", user ? "user" : "assistant"}, {"type", "message"}});
    } else if (*type == "function_call") {
      items.push_back({{"arguments", text_or(item, "arguments", "{}")},
                       {"call_id", text_or(item, "call_id", "")},
                       {"name", text_or(item, "name", "")},
                       {"type", "function_call"}});
    }
  }
  return items;
}

}  // namespace quillora::chatgpt::redact
