#pragma once

#include <string_view>

namespace quillora::speech::media {

// Cancels the window's rehearsal media exports and removes their scratch
// folders. No export runs until rehearsal export is built, so there is
// nothing to cancel yet.
void forget(std::string_view label);

}  // namespace quillora::speech::media
