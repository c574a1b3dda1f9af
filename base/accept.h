#pragma once

// What a listening loop does after accept(2) fails.
namespace quillora::base {

// Whether another connection may still come after accept failed with
// `error`: a signal, a peer that gave up before it was taken, or a shortage
// of descriptors or memory that passes. Anything else says the listening
// socket itself is unusable.
bool accept_may_recover(int error) noexcept;

}  // namespace quillora::base
