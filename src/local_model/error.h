#pragma once

#include <cstdint>
#include <string>

// What can go wrong with a call to the model server on the user's machine.
// The page receives each failure as one "local-model-…" text.
namespace quillora::local_model {

// The shared document's limit and a proposal's argument limit, in bytes.
inline constexpr std::uint32_t kMaxDocumentBytes = 2'097'152;
inline constexpr std::uint32_t kMaxProposalBytes = 262'144;

class LocalModelError {
 public:
  enum class Kind : std::uint8_t {
    Url,
    ClientFailed,
    SendFailed,
    ReadFailed,
    NoResponse,
    InvalidResponse,
    Http,  // carries the status
    InvalidJson,
    NoModelList,
    NoModelChosen,
    DocumentTooLarge,  // carries kMaxDocumentBytes
    NoReply,
    ProposalNoArguments,
    ProposalTooLarge,  // carries kMaxProposalBytes
    ProposalInvalid,
    ProposalNoTarget,
    EmptyReply,
    Interrupted,
  };

  explicit LocalModelError(Kind kind) : kind_(kind), number_(number_of(kind)) {}
  static LocalModelError http(std::uint16_t status) { return LocalModelError(Kind::Http, status); }

  [[nodiscard]] Kind kind() const { return kind_; }
  // "local-model-url", "local-model-http:404", "local-model-document-too-large:2097152".
  [[nodiscard]] std::string reason() const;

  bool operator==(const LocalModelError&) const = default;

 private:
  LocalModelError(Kind kind, std::uint32_t number) : kind_(kind), number_(number) {}
  static std::uint32_t number_of(Kind kind);

  Kind kind_;
  std::uint32_t number_ = 0;
};

}  // namespace quillora::local_model
