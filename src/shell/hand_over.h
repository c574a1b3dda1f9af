#pragma once

#include <string>
#include <vector>

#include "framework/core/app.h"

// The end of a quit's or a close's page hand-over, once the pages had their
// "pagehide" time.
namespace quillora::shell::hand_over {

// Waits (bounded) while a page of `labels` (every page when empty) still
// saves; a save cut short by the bound is written to the diagnostics log.
// False when a page keeps edits it could not write: the quit or the close
// does not go on. Blocks: call it from the hand-over's own thread.
bool pages_let_go(const framework::AppHandle& app, const std::vector<std::string>& labels);

}  // namespace quillora::shell::hand_over
