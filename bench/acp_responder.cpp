// A minimal native agent for the round-trip benchmark: answers every line
// that carries an integer "id" with an empty result, at once, so that only
// the client's own cost is measured.

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(1, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int main() {
  std::string pending;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n <= 0) return 0;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t feed;
    while ((feed = pending.find('\n')) != std::string::npos) {
      std::string_view line(pending.data(), feed);
      auto at = line.find("\"id\":");
      if (at != std::string_view::npos) {
        std::string id(line.substr(at + 5, line.find_first_not_of("0123456789", at + 5) - at - 5));
        if (!write_all("{\"id\":" + id + ",\"jsonrpc\":\"2.0\",\"result\":{}}\n")) return 1;
      }
      pending.erase(0, feed + 1);
    }
  }
}
