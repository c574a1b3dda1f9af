#include "session/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "base/hash.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace quillora::session::ports {

std::uint32_t base_of(const std::filesystem::path& document) {
  return base::fnv1a_32(base::decode_lossy(document.native())) % kPortCount;
}

bool can_bind(std::uint16_t port) {
  base::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return false;
  // As a listener the host makes itself would: a port whose last connection
  // lingers in TIME_WAIT is free.
  const int on = 1;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  return ::listen(socket.get(), 1) == 0;
}

}  // namespace quillora::session::ports
