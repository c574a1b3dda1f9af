#pragma once

#include <stop_token>

#include "framework/core/app.h"

namespace quillora::app {

// Waits until the main thread of `app` has run everything queued for it
// before this call, and whatever it is running now: what a page told the
// application meanwhile has then been heard. True once it has; false when
// the loop takes no more work (it ended, or what was queued is dropped) or
// `stop` is requested first. Blocks: never call it on the main thread.
bool main_thread_caught_up(const framework::AppHandle& app, std::stop_token stop);

}  // namespace quillora::app
