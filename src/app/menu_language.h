#pragma once

namespace quillora::menu {

// The language of the application menu; the page switches it.
enum class MenuLanguage { English, Japanese };

}  // namespace quillora::menu
