/*
 * Converts the account record to JSON text and back. Writing adds the keys one by one to an
 * ordered object; reading parses strictly, checks for an object, then lets a record reader fill
 * the fields and report at the end. A new field needs a line in the writer, a name in the reader's
 * key list and a read of its own.
 */
#include "chatgpt/crypto/stored_tokens.h"

#include "base/json.h"

namespace quillora::chatgpt::crypto {

namespace {

template <class T>
base::ordered_json or_null(const std::optional<T>& value) {
  // Both branches are wrapped because the conditional operator needs one common type.
  return value ? base::ordered_json(*value) : base::ordered_json(nullptr);
}

}  // namespace

std::string to_json(const StoredTokens& tokens) {
  // The ordered type keeps insertion order, so the assignments below fix the order of the keys in
  // the text.
  base::ordered_json record = base::ordered_json::object();
  record["access_token"] = tokens.access_token;
  record["refresh_token"] = or_null(tokens.refresh_token);
  record["id_token"] = or_null(tokens.id_token);
  record["client_id"] = tokens.client_id;
  record["email"] = or_null(tokens.email);
  record["model"] = tokens.model;
  record["expires_at"] = or_null(tokens.expires_at);
  return base::dump_lossy(record);
}

std::expected<StoredTokens, std::string> parse_stored_tokens(std::string_view json_text) {
  // Input quoting is off because the text holds tokens and the error is passed on to callers.
  auto value = base::parse_strict(json_text, base::StrictOptions{.quote_input = false});
  if (!value) return std::unexpected(std::move(value.error()));
  // A record that is no object may be a token itself: its error names its
  // kind, never its value.
  if (!value->is_object()) return std::unexpected(base::invalid_type(base::describe_kind(*value), "struct StoredTokens"));

  StoredTokens tokens;
  base::RecordReader reader(*value, "struct StoredTokens",
                            {"access_token", "refresh_token", "id_token", "client_id", "email", "model", "expires_at"});
  reader.secret_field("access_token", tokens.access_token);
  reader.secret_field("refresh_token", tokens.refresh_token);
  reader.secret_field("id_token", tokens.id_token);
  reader.field("client_id", tokens.client_id);
  reader.field("email", tokens.email);
  reader.field("model", tokens.model);
  reader.field("expires_at", tokens.expires_at);
  // The reads above return nothing to test; their outcome is collected here, so the tokens must
  // not be used before this passes.
  if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
  return tokens;
}

}  // namespace quillora::chatgpt::crypto
