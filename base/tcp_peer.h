#pragma once

#include <sys/types.h>

#include <expected>
#include <string>

namespace quillora::base {

// The user that owns the other end of an accepted TCP connection on this
// machine (Linux: asked of the kernel's socket diagnostics by the
// connection's exact address pair, at a cost that does not grow with the
// number of connections on the machine). Only a socket still held open by its process
// counts: a closed one lingers without an owner. Fails with a short text
// when the peer is not found or the tables cannot be read.
[[nodiscard]] std::expected<uid_t, std::string> local_peer_uid(int connection);

}  // namespace quillora::base
