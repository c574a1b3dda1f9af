/*
 * Sorts errno values from a failed accept into those a listening loop can outlast and those that
 * should end it.
 */
#include "base/accept.h"

#include <cerrno>

namespace quillora::base {

bool accept_may_recover(int error) noexcept {
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

}  // namespace quillora::base
