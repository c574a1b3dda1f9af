/*
 * Opens a TCP socket on the loopback address in one straight run. A failed socket, bind, listen or
 * getsockname call returns nothing, and the descriptor's owner leaves scope with it.
 */
#include "support/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace quillora::test {

std::optional<LoopbackListener> listen_on_loopback(std::uint16_t port) {
  base::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::nullopt;
  const int on = 1;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  if (::listen(socket.get(), 1) != 0) return std::nullopt;
  // With port 0 the kernel picks the number, so the bound address is read back.
  socklen_t length = sizeof address;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  return LoopbackListener{std::move(socket), ntohs(address.sin_port)};
}

}  // namespace quillora::test
