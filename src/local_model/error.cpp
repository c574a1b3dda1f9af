/*
 * Turns a failure of a local model call into the text the page receives. The kind's fixed name
 * goes after "local-model-", and for three kinds a colon and the stored number follow.
 */
#include "local_model/error.h"

#include <string_view>

#include <fmt/format.h>

namespace quillora::local_model {

namespace {

std::string_view name_of(LocalModelError::Kind kind) {
  using K = LocalModelError::Kind;
  switch (kind) {
    case K::Url: return "url";
    case K::ClientFailed: return "client-failed";
    case K::SendFailed: return "send-failed";
    case K::ReadFailed: return "read-failed";
    case K::NoResponse: return "no-response";
    case K::InvalidResponse: return "invalid-response";
    case K::Http: return "http";
    case K::InvalidJson: return "invalid-json";
    case K::NoModelList: return "no-model-list";
    case K::NoModelChosen: return "no-model-chosen";
    case K::DocumentTooLarge: return "document-too-large";
    case K::NoReply: return "no-reply";
    case K::ProposalNoArguments: return "proposal-no-arguments";
    case K::ProposalTooLarge: return "proposal-too-large";
    case K::ProposalInvalid: return "proposal-invalid";
    case K::ProposalNoTarget: return "proposal-no-target";
    case K::EmptyReply: return "empty-reply";
    case K::Interrupted: return "interrupted";
  }
  return "interrupted";
}

// A kind listed here needs its number set at construction, or its text ends in ":0".
bool carries_number(LocalModelError::Kind kind) {
  using K = LocalModelError::Kind;
  return kind == K::Http || kind == K::DocumentTooLarge || kind == K::ProposalTooLarge;
}

}  // namespace

// Serves the public constructor, which gets a kind but no number. An HTTP status cannot be derived
// from the kind, so it comes in through http() instead; Http passed here yields 0.
std::uint32_t LocalModelError::number_of(Kind kind) {
  if (kind == Kind::DocumentTooLarge) return kMaxDocumentBytes;
  if (kind == Kind::ProposalTooLarge) return kMaxProposalBytes;
  return 0;
}

std::string LocalModelError::reason() const {
  if (carries_number(kind_)) return fmt::format("local-model-{}:{}", name_of(kind_), number_);
  return fmt::format("local-model-{}", name_of(kind_));
}

}  // namespace quillora::local_model
