#pragma once

// The codes agent calls and commands fail with, as the page reads them.
namespace quillora::acp {

inline constexpr char kClosed[] = "acp-closed";
inline constexpr char kExited[] = "acp-exited";
inline constexpr char kTimeout[] = "acp-timeout";
inline constexpr char kSaveFailed[] = "acp-save-failed";

}  // namespace quillora::acp
