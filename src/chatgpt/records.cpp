/*
 * Converts the records of an ask to and from JSON. Writing nests the to_json overloads, from the
 * result down to the single edit. Reading has one ValueReader specialization for each record type,
 * which names its keys to a RecordReader, fills the fields and lets finish() decide whether the
 * record is returned. proposal_from_text puts the JSON parser in front of the same readers for
 * text a model wrote.
 */
#include "chatgpt/records.h"

#include <utility>

namespace quillora::chatgpt {

nlohmann::ordered_json to_json(const ChatGptReplaceEdit& edit) {
  return nlohmann::ordered_json{{"old", edit.old_text}, {"new", edit.new_text}};
}

nlohmann::ordered_json to_json(const ChatGptProposal& proposal) {
  // Started as an array, so a proposal without edits is written as [] and not as null.
  auto edits = nlohmann::ordered_json::array();
  for (const auto& edit : proposal.edits) edits.push_back(to_json(edit));
  return nlohmann::ordered_json{{"summary", proposal.summary}, {"edits", std::move(edits)}};
}

nlohmann::ordered_json to_json(const ChatGptAskResult& result) {
  // Both branches of the conditional below become ordered_json, so the nullptr is written as a
  // JSON null and the key stays in place.
  return nlohmann::ordered_json{{"reply", result.reply},
                                {"proposal", result.proposal ? to_json(*result.proposal) : nullptr}};
}

std::expected<ChatGptProposal, std::string> proposal_from_text(std::string_view text) {
  // With exceptions off, bad text gives a discarded value, which has to be caught before the
  // reader sees it. The whole text must be one document: words or a code fence around the JSON
  // make it fail.
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected("not a JSON document");
  return base::read_value<ChatGptProposal>(value);
}

}  // namespace quillora::chatgpt

namespace quillora::base {

using chatgpt::ChatGptAskRequest;
using chatgpt::ChatGptHistoryMessage;
using chatgpt::ChatGptProposal;
using chatgpt::ChatGptReplaceEdit;

// The results of the field calls are not looked at, so finish() is where a bad record turns into
// an error and must come before the return. A new field needs both its key in the list and its own
// field call.
std::expected<ChatGptHistoryMessage, std::string> ValueReader<ChatGptHistoryMessage>::read(const nlohmann::json& value) {
  RecordReader reader(value, "struct ChatGptHistoryMessage", {"role", "content"});
  ChatGptHistoryMessage message;
  reader.field("role", message.role);
  reader.field("content", message.content);
  if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
  return message;
}

std::expected<ChatGptAskRequest, std::string> ValueReader<ChatGptAskRequest>::read(const nlohmann::json& value) {
  RecordReader reader(value, "struct ChatGptAskRequest",
                      {"prompt", "documentSource", "digest", "aiExposed", "allowRead", "allowPropose", "model",
                       "history"});
  ChatGptAskRequest request;
  reader.field("prompt", request.prompt);
  reader.field("documentSource", request.document_source);
  reader.field("digest", request.digest);
  reader.field("aiExposed", request.ai_exposed);
  // The struct starts with both permissions true and an empty history; these three keys go through
  // field_or_default, the others through field.
  reader.field_or_default("allowRead", request.allow_read);
  reader.field_or_default("allowPropose", request.allow_propose);
  reader.field("model", request.model);
  reader.field_or_default("history", request.history);
  if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
  return request;
}

std::expected<ChatGptReplaceEdit, std::string> ValueReader<ChatGptReplaceEdit>::read(const nlohmann::json& value) {
  RecordReader reader(value, "struct ChatGptReplaceEdit", {"old", "new"});
  ChatGptReplaceEdit edit;
  reader.field("old", edit.old_text);
  reader.field("new", edit.new_text);
  if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
  return edit;
}

std::expected<ChatGptProposal, std::string> ValueReader<ChatGptProposal>::read(const nlohmann::json& value) {
  RecordReader reader(value, "struct ChatGptProposal", {"summary", "edits"});
  ChatGptProposal proposal;
  reader.field("summary", proposal.summary);
  // Each element is a ChatGptReplaceEdit, which has its own reader above. Only the shape is read
  // here: whether an old text occurs in the document is not looked at.
  reader.field("edits", proposal.edits);
  if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
  return proposal;
}

}  // namespace quillora::base
