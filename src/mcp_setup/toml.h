#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "mcp_setup/client.h"

// The TOML file of Codex: toml++ reads and classifies the document, and the
// entry is spliced into or out of the text, so comments, order and spacing
// of everything else stay as written. Every new text is read again and must
// hold the same document apart from the entry.
namespace quillora::mcp_setup::toml {

std::expected<EditResult, std::string> edit(std::string_view text, const Change& change);

// A TOML basic string holding `text`: quote and backslash escaped, the
// short escapes for \b \t \n \f \r, other control characters and DEL as
// \u00XX.
std::string basic_string(std::string_view text);

}  // namespace quillora::mcp_setup::toml
