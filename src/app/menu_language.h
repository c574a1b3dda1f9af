#pragma once

namespace quillora::shell::menu {

// The language of the application menu; the page switches it.
enum class MenuLanguage { English, Japanese };

}  // namespace quillora::shell::menu
