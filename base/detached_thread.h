#pragma once

// Starting a thread that nobody joins, from places where an exception must
// not escape: a GTK callback, a destructor, a stop callback.

#include <functional>

namespace quillora::base {

// Runs `work` on a new detached thread. When the system cannot create one,
// `fallback` runs on the calling thread instead (a step's sound way out:
// let a close through, exit at once, report the error) and false is
// returned. Nothing throws; an exception from `work` is caught and dropped
// on its thread, since nobody is there to hear it.
bool start_detached(std::move_only_function<void()> work, std::move_only_function<void()> fallback);

}  // namespace quillora::base
