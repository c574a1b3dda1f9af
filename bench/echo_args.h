// The command line of the round trip's echo programs:
// [--data-dir DIR] [--schemes] [--bridge] [--app-window] <page URL>, each
// flag one of the application's set-up differences (see ipc_echo.cpp; the
// window's options are the framework echo's only).
#pragma once

#include <optional>
#include <string>

namespace bench {

struct EchoArgs {
  const char* data_dir = nullptr;
  bool schemes = false;
  bool bridge = false;
  bool app_window = false;
  const char* url = nullptr;
};

// Nothing when an option is unknown, a value is missing or there is no URL.
inline std::optional<EchoArgs> parse_echo_args(int argc, char** argv) {
  EchoArgs args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--data-dir" && i + 1 < argc) {
      args.data_dir = argv[++i];
    } else if (arg == "--schemes") {
      args.schemes = true;
    } else if (arg == "--bridge") {
      args.bridge = true;
    } else if (arg == "--app-window") {
      args.app_window = true;
    } else if (args.url == nullptr && !arg.starts_with("--")) {
      args.url = argv[i];
    } else {
      return std::nullopt;
    }
  }
  if (args.url == nullptr) return std::nullopt;
  return args;
}

}  // namespace bench
