#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/app.h"
#include "framework/core/backend.h"

namespace quillora::shell {

// What start-up tells the backend it builds.
struct BackendSettings {
  // Where web views keep their storage and caches; none when the home
  // folder is unknown.
  std::optional<std::filesystem::path> web_data_folder;
};

using BackendFactory =
    std::function<std::expected<std::unique_ptr<framework::Backend>, std::string>(const BackendSettings&)>;

// What the entry point hands over: the process's arguments, how to build
// the backend it picked (called once diagnostics and the data migration have
// run, so nothing of the web views exists before its data is in place), and
// a hook that connects backend-only input (the mouse's side buttons) to the
// application once it is built.
struct RunInputs {
  std::vector<std::string> arguments;
  BackendFactory make_backend;
  std::function<void(const framework::AppHandle&)> connect_backend;
};

// Starts the application in its fixed order and runs the event loop until
// it exits; answers the process's exit code.
int run(RunInputs inputs);

}  // namespace quillora::shell
