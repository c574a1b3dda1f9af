#include "base/tcp_peer.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/process.h"
#include "base/unique_fd.h"

namespace quillora::base {

namespace {

// How long the kernel may take to answer; it answers at once, so this only
// keeps a broken system from holding the caller.
constexpr timeval kAnswerLimit{1, 0};

struct Request {
  nlmsghdr header;
  inet_diag_req_v2 diag;
};

// The address and port of `address` into the diagnostics' form (network
// order, an IPv4 address in the first word).
bool fill(const sockaddr_storage& address, __be32 (&words)[4], __be16& port) {
  std::memset(words, 0, sizeof words);
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    words[0] = in.sin_addr.s_addr;
    port = in.sin_port;
    return true;
  }
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    std::memcpy(words, &in6.sin6_addr, sizeof in6.sin6_addr);
    port = in6.sin6_port;
    return true;
  }
  return false;
}

}  // namespace

std::expected<uid_t, std::string> local_peer_uid(int connection) {
  sockaddr_storage ours{};
  sockaddr_storage theirs{};
  socklen_t our_length = sizeof ours;
  socklen_t their_length = sizeof theirs;
  if (::getsockname(connection, reinterpret_cast<sockaddr*>(&ours), &our_length) != 0 ||
      ::getpeername(connection, reinterpret_cast<sockaddr*>(&theirs), &their_length) != 0) {
    return std::unexpected(error_text(errno));
  }
  // The peer's socket: its local end is our remote end, and the reverse.
  // Asked for by that exact pair, the kernel looks it up in its connection
  // table by hash: the cost does not grow with the number of connections
  // (which another local user can make as large as they like).
  Request request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;
  request.diag.sdiag_family = static_cast<__u8>(theirs.ss_family);
  request.diag.sdiag_protocol = IPPROTO_TCP;
  request.diag.idiag_states = ~0U;
  request.diag.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.diag.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (theirs.ss_family != ours.ss_family || !fill(theirs, request.diag.id.idiag_src, request.diag.id.idiag_sport) ||
      !fill(ours, request.diag.id.idiag_dst, request.diag.id.idiag_dport)) {
    return std::unexpected(std::string("not a TCP connection"));
  }

  UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diag) return std::unexpected(std::string("socket diagnostics unavailable: ") + error_text(errno));
  (void)::setsockopt(diag.get(), SOL_SOCKET, SO_RCVTIMEO, &kAnswerLimit, sizeof kAnswerLimit);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.get(), &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof request)) {
    return std::unexpected(std::string("socket diagnostics unavailable: ") + error_text(errno));
  }
  alignas(nlmsghdr) std::array<char, 8192> buffer{};
  for (;;) {
    sockaddr_nl sender{};
    socklen_t sender_length = sizeof sender;
    const ssize_t got = ::recvfrom(diag.get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sender),
                                   &sender_length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::unexpected(std::string("socket diagnostics unavailable: ") + error_text(errno));
    // Only the kernel's own answer counts.
    if (sender.nl_pid != 0) continue;
    auto length = static_cast<unsigned int>(got);
    for (auto* message = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
      if (message->nlmsg_seq != request.header.nlmsg_seq) continue;
      if (message->nlmsg_type == NLMSG_ERROR) {
        if (message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return std::unexpected(std::string("peer not found"));
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
        if (error->error == -ENOENT || error->error == 0) return std::unexpected(std::string("peer not found"));
        return std::unexpected(std::string("socket diagnostics failed: ") + error_text(-error->error));
      }
      if (message->nlmsg_type == NLMSG_DONE) return std::unexpected(std::string("peer not found"));
      if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY || message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        continue;
      }
      const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
      // Only a socket still held open by its process counts: a closed one
      // lingers without an owner (no inode).
      if (found->idiag_inode == 0) return std::unexpected(std::string("peer not found"));
      return static_cast<uid_t>(found->idiag_uid);
    }
  }
}

}  // namespace quillora::base
