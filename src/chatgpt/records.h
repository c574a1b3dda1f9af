#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"

// The records an ask carries between the page and the native side. Both
// asks (the account's and the local model server's) read the same request
// and answer with the same result; the native side never applies a
// proposal, the page asks the user first.
namespace quillora::chatgpt {

struct ChatGptHistoryMessage {
  std::string role;
  std::string content;

  bool operator==(const ChatGptHistoryMessage&) const = default;
};

struct ChatGptAskRequest {
  std::string prompt;
  std::string document_source;
  // The page's digest of `document_source`, passed through unchecked.
  std::string digest;
  bool ai_exposed = false;
  bool allow_read = true;
  bool allow_propose = true;
  // None leaves the choice to the ask; an empty text is a text.
  std::optional<std::string> model;
  std::vector<ChatGptHistoryMessage> history;

  bool operator==(const ChatGptAskRequest&) const = default;
};

struct ChatGptReplaceEdit {
  std::string old_text;  // "old"
  std::string new_text;  // "new"

  bool operator==(const ChatGptReplaceEdit&) const = default;
};

struct ChatGptProposal {
  std::string summary;
  std::vector<ChatGptReplaceEdit> edits;

  bool operator==(const ChatGptProposal&) const = default;
};

struct ChatGptAskResult {
  std::string reply;
  std::optional<ChatGptProposal> proposal;

  bool operator==(const ChatGptAskResult&) const = default;
};

// Written with the keys in declaration order; no proposal is null.
nlohmann::ordered_json to_json(const ChatGptReplaceEdit& edit);
nlohmann::ordered_json to_json(const ChatGptProposal& proposal);
nlohmann::ordered_json to_json(const ChatGptAskResult& result);

// A proposal from the JSON text a model wrote: one JSON document with both
// "summary" and "edits". The error is the parser's or the reader's text.
std::expected<ChatGptProposal, std::string> proposal_from_text(std::string_view text);

}  // namespace quillora::chatgpt

namespace quillora::base {

template <>
struct ValueReader<chatgpt::ChatGptHistoryMessage> {
  static std::expected<chatgpt::ChatGptHistoryMessage, std::string> read(const nlohmann::json& value);
};

template <>
struct ValueReader<chatgpt::ChatGptAskRequest> {
  static std::expected<chatgpt::ChatGptAskRequest, std::string> read(const nlohmann::json& value);
};

template <>
struct ValueReader<chatgpt::ChatGptReplaceEdit> {
  static std::expected<chatgpt::ChatGptReplaceEdit, std::string> read(const nlohmann::json& value);
};

template <>
struct ValueReader<chatgpt::ChatGptProposal> {
  static std::expected<chatgpt::ChatGptProposal, std::string> read(const nlohmann::json& value);
};

}  // namespace quillora::base
