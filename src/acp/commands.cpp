#include "acp/commands.h"

namespace quillora::acp::commands {

void AcpHost::shutdown() {}

void AcpHost::stop_window(std::string_view) {}

}  // namespace quillora::acp::commands
