#pragma once

#include <cstdint>
#include <optional>

#include "base/unique_fd.h"

namespace quillora::test {

// A socket listening on 127.0.0.1, holding its port until it goes away.
struct LoopbackListener {
  base::UniqueFd socket;
  std::uint16_t port = 0;
};

// Listens on `port` (0: any free one), as a server would (SO_REUSEADDR);
// none when the port is taken.
std::optional<LoopbackListener> listen_on_loopback(std::uint16_t port = 0);

}  // namespace quillora::test
