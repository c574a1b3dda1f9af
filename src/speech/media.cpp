#include "speech/media.h"

namespace quillora::speech::media {

void forget(std::string_view) {}

}  // namespace quillora::speech::media
