#pragma once

// What the JSON, TOML and set-up tests share: the entry they register and
// the golden texts of an edit.

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <string_view>

#include "mcp_setup/json.h"

namespace quillora::mcp_setup::testing {

inline const ServerCommand kEntry{"/usr/bin/node", {"/q/bin/quillora", "mcp"}};

// The text `edit` makes of `text` with `change`; "<no text>" and a failure
// when it makes none.
template <class Edit>
std::string text_after(Edit edit, std::string_view text, const Change& change) {
  auto result = edit(text, change);
  EXPECT_TRUE(result.has_value()) << text;
  if (!result || !result->text) return "<no text>";
  return *result->text;
}

struct Golden {
  std::string name;
  std::string input;
  std::string inserted;
  // The removal from `inserted`; the input itself when it already held the
  // place the entry goes in.
  std::string removed;
};

}  // namespace quillora::mcp_setup::testing
