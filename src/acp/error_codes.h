#pragma once

// The codes agent calls and commands fail with, as the page reads them.
namespace quillora::acp {

inline constexpr char kClosed[] = "acp-closed";
inline constexpr char kExited[] = "acp-exited";
inline constexpr char kTimeout[] = "acp-timeout";
inline constexpr char kSaveFailed[] = "acp-save-failed";
// Why an `exit` event came though the agent did not end by itself: it sent
// a line longer than this client reads, and the client ended the session.
inline constexpr char kLineTooLong[] = "acp-line-too-long";

}  // namespace quillora::acp
