#include "base/random.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/unique_fd.h"

namespace quillora::base {
namespace {

constexpr const char* kRandomDevice = "/dev/urandom";

// Thread-safe, unlike strerror.
std::string reason(int error) { return std::system_category().message(error); }

}  // namespace

std::expected<void, std::string> fill_random(std::span<std::uint8_t> out) {
  int raw = -1;
  do {
    raw = ::open(kRandomDevice, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return std::unexpected(fmt::format("cannot open {}: {}", kRandomDevice, reason(errno)));
  const UniqueFd fd(raw);

  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = ::read(fd.get(), out.data() + filled, out.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("cannot read {}: {}", kRandomDevice, reason(errno)));
    }
    if (n == 0) return std::unexpected(fmt::format("cannot read {}: unexpected end of file", kRandomDevice));
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  if (auto filled = fill_random(bytes); !filled) return std::unexpected(std::move(filled.error()));
  return bytes;
}

}  // namespace quillora::base
