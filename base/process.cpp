#include "base/process.h"

#include <cerrno>
#include <cstring>

namespace quillora::base {

struct Child::State {};

void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }

std::string error_text(int error) { return ::strerrordesc_np(error) ? ::strerrordesc_np(error) : "Unknown error"; }

Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

std::expected<Child, SpawnError> spawn(const Command& command) {
  return std::unexpected(SpawnError{ENOSYS, error_text(ENOSYS), command.program});
}

}  // namespace quillora::base
