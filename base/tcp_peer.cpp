#include "base/tcp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "base/process.h"

namespace quillora::base {

namespace {

// An address as the kernel prints it: the 32-bit words of the address as
// they lie in memory, and the port as a number.
struct Endpoint {
  std::array<std::uint32_t, 4> words{};
  std::size_t word_count = 0;
  std::uint16_t port = 0;

  bool operator==(const Endpoint&) const = default;
};

std::optional<std::uint32_t> hex_word(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "0100007F:1F90" or 32 hex digits, ":" and the port.
std::optional<Endpoint> parse_endpoint(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon % 8 != 0 || colon == 0 || colon > 32) return std::nullopt;
  Endpoint endpoint;
  endpoint.word_count = colon / 8;
  for (std::size_t i = 0; i < endpoint.word_count; ++i) {
    auto word = hex_word(text.substr(i * 8, 8));
    if (!word) return std::nullopt;
    endpoint.words[i] = *word;
  }
  auto port = hex_word(text.substr(colon + 1));
  if (!port || *port > 0xFFFF) return std::nullopt;
  endpoint.port = static_cast<std::uint16_t>(*port);
  return endpoint;
}

// The endpoint as /proc/net/tcp (IPv4) and /proc/net/tcp6 (IPv6, an IPv4
// address in its mapped form) print it.
std::optional<std::pair<Endpoint, Endpoint>> printed_forms(const sockaddr_storage& address) {
  Endpoint v4;
  Endpoint v6;
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    v4.word_count = 1;
    v4.words[0] = in.sin_addr.s_addr;
    v4.port = ntohs(in.sin_port);
    v6.word_count = 4;
    v6.words = {0, 0, htonl(0xFFFF), in.sin_addr.s_addr};
    v6.port = v4.port;
    return std::pair{v4, v6};
  }
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    v6.word_count = 4;
    std::memcpy(v6.words.data(), &in6.sin6_addr, sizeof in6.sin6_addr);
    v6.port = ntohs(in6.sin6_port);
    return std::pair{v4, v6};  // no IPv4 form: word_count 0 matches nothing
  }
  return std::nullopt;
}

enum class Lookup { kFound, kAbsent, kUnreadable };

// Looks for the socket whose local end is `local` and remote end `remote`
// and that still has an inode (an open descriptor somewhere).
Lookup find_owner(const char* table, const Endpoint& local, const Endpoint& remote, uid_t& owner) {
  std::ifstream in(table);
  if (!in) return Lookup::kUnreadable;
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local_text, remote_text, state, queues, timer, retransmits, uid_text, timeout, inode;
    if (!(fields >> slot >> local_text >> remote_text >> state >> queues >> timer >> retransmits >> uid_text >>
          timeout >> inode)) {
      continue;
    }
    auto entry_local = parse_endpoint(local_text);
    auto entry_remote = parse_endpoint(remote_text);
    if (!entry_local || !entry_remote || !(*entry_local == local) || !(*entry_remote == remote)) continue;
    if (inode == "0") continue;
    std::uint32_t uid = 0;
    const auto [end, error] = std::from_chars(uid_text.data(), uid_text.data() + uid_text.size(), uid);
    if (error != std::errc() || end != uid_text.data() + uid_text.size()) continue;
    owner = static_cast<uid_t>(uid);
    return Lookup::kFound;
  }
  return Lookup::kAbsent;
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
  auto our_forms = printed_forms(ours);
  auto their_forms = printed_forms(theirs);
  if (!our_forms || !their_forms) return std::unexpected(std::string("not a TCP connection"));
  // The peer's socket: its local end is our remote end, and the reverse.
  uid_t owner = 0;
  bool readable = false;
  if (their_forms->first.word_count != 0) {
    const Lookup found = find_owner("/proc/net/tcp", their_forms->first, our_forms->first, owner);
    if (found == Lookup::kFound) return owner;
    readable = readable || found != Lookup::kUnreadable;
  }
  const Lookup found = find_owner("/proc/net/tcp6", their_forms->second, our_forms->second, owner);
  if (found == Lookup::kFound) return owner;
  readable = readable || found != Lookup::kUnreadable;
  return std::unexpected(std::string(readable ? "peer not found" : "socket tables unreadable"));
}

}  // namespace quillora::base
