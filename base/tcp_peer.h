#pragma once

#include <sys/types.h>

#include <expected>
#include <string>

namespace quillora::base {

// The user that owns the other end of an accepted TCP connection on this
// machine (Linux: found in /proc/net/tcp and /proc/net/tcp6 by the
// connection's address pair). Only a socket still held open by its process
// counts: a closed one lingers without an owner. Fails with a short text
// when the peer is not found or the tables cannot be read.
[[nodiscard]] std::expected<uid_t, std::string> local_peer_uid(int connection);

}  // namespace quillora::base
