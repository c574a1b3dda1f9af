#pragma once

#include <string>

#include "framework/core/app.h"
#include "framework/core/ipc.h"
#include "framework/core/window.h"

namespace quillora::framework {

// One page call handed to the application's dispatcher, on the main thread.
// The dispatcher owns it from then on; `responder` settles the call.
struct Request {
  std::string command{};
  AppHandle app{};
  Window window;  // the calling window (its single web view made the call)
  Payload payload{};
  Headers headers{};
  Origin origin{};
  Responder responder{};
};

}  // namespace quillora::framework
