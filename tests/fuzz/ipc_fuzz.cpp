// A message posted by a page, read as the backend reads it, then handed to
// the argument reader of every command row: nothing crashes, and every
// rejection stays short however large the message.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "app/ipc/dispatch.h"
#include "framework/gtk/ipc_wire.h"
#include "tests/fuzz/fuzz_check.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto message = framework::gtk::parse_posted_message(text);
  if (!message) {
    FUZZ_CHECK(message.error().size() < 4096);
    return 0;
  }
  const auto* call = std::get_if<framework::gtk::PostedCall>(&*message);
  if (call == nullptr) return 0;
  for (const app::CommandRow& row : app::command_table()) {
    app::CommandCall command{row, framework::AppHandle{}, framework::Window{}, call->payload, call->headers};
    const auto taken = app::take_arguments(row, command);
    if (!taken) FUZZ_CHECK(taken.error().size() < 4096);
  }
  return 0;
}
