/*
 * Reads two claims from a token by cutting out its middle part, decoding it from base64url and
 * parsing the bytes as JSON. Each step that fails returns empty claims, so callers see no
 * difference between a broken token and one without the claims.
 */
#include "chatgpt/crypto/id_token.h"

#include <span>

#include "base/base64url.h"
#include "base/json.h"

namespace quillora::chatgpt::crypto {

namespace {

std::optional<std::string> non_empty_string(const base::json& payload, const char* key) {
  auto found = payload.find(key);
  if (found == payload.end() || !found->is_string()) return std::nullopt;
  auto text = found->get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

IdTokenClaims extract_id_token_claims(std::optional<std::string_view> id_token) {
  if (!id_token) return {};
  const auto first_dot = id_token->find('.');
  if (first_dot == std::string_view::npos) return {};
  std::string_view payload = id_token->substr(first_dot + 1);
  // Without a second dot, find gives npos and the whole rest is taken as the payload.
  payload = payload.substr(0, payload.find('.'));

  auto bytes = base::base64url_decode(payload);
  if (!bytes) return {};
  const std::string_view json_text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // With exceptions off, bad JSON comes back as a discarded value, tested next.
  auto parsed = base::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return {};
  return IdTokenClaims{non_empty_string(parsed, "email"), non_empty_string(parsed, "nonce")};
}

}  // namespace quillora::chatgpt::crypto
