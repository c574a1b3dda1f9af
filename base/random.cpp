/*
 * Fills a buffer with random bytes from a device file, or reports which step failed. random_bytes
 * sizes a vector, fill_random picks the device and words the error, and fill_random_from makes the
 * system calls. Each call opens its own descriptor, so calls share no state.
 */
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

std::expected<void, RandomSourceError> fill_random_from(const std::filesystem::path& source,
                                                        std::span<std::uint8_t> out) {
  using Step = RandomSourceError::Step;
  int raw = -1;
  do {
    raw = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return std::unexpected(RandomSourceError{Step::kOpen, reason(errno)});
  const UniqueFd fd(raw);

  // Also the write offset: with 32 bytes wanted, a read of 20 makes the next ask for 12 at offset
  // 20.
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = ::read(fd.get(), out.data() + filled, out.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(RandomSourceError{Step::kRead, reason(errno)});
    }
    // A regular file shorter than out ends here; looping on would never advance filled.
    if (n == 0) return std::unexpected(RandomSourceError{Step::kRead, "unexpected end of file"});
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::string> fill_random(std::span<std::uint8_t> out) {
  auto filled = fill_random_from(kRandomDevice, out);
  if (filled) return {};
  const char* verb = filled.error().step == RandomSourceError::Step::kOpen ? "open" : "read";
  return std::unexpected(fmt::format("cannot {} {}: {}", verb, kRandomDevice, filled.error().reason));
}

std::expected<std::vector<std::uint8_t>, std::string> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  // On failure the partly filled vector is discarded, so callers get all count bytes or an error.
  if (auto filled = fill_random(bytes); !filled) return std::unexpected(std::move(filled.error()));
  return bytes;
}

}  // namespace quillora::base
