#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/app.h"
#include "framework/core/backend.h"

namespace quillora {

// What the entry point hands over: the process's arguments, the backend it
// picked, and a hook that connects backend-only input (the mouse's side
// buttons) to the application once it is built.
struct RunInputs {
  std::vector<std::string> arguments;
  std::unique_ptr<framework::Backend> backend;
  std::function<void(const framework::AppHandle&)> connect_backend;
};

// Starts the application in its fixed order and runs the event loop until
// it exits; answers the process's exit code.
int run(RunInputs inputs);

}  // namespace quillora
