#pragma once

namespace quillora::app {

// The language of the application menu; the page switches it.
enum class MenuLanguage { English, Japanese };

}  // namespace quillora::app
