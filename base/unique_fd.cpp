#include "base/unique_fd.h"

#include <unistd.h>

namespace quillora::base {

void UniqueFd::reset(int fd) noexcept {
  int old = std::exchange(fd_, fd);
  // close() is not retried on EINTR: on Linux the descriptor is released
  // whatever it returns, and a retry could close a descriptor another
  // thread has just been given.
  if (old >= 0) ::close(old);
}

}  // namespace quillora::base
