#pragma once

#include <string>
#include <string_view>

#include "base/base64url.h"
#include "base/hash.h"

// The encodings of the sign-in: SHA-256 and base64url for the PKCE values,
// percent coding for the authorize URL, the forms and the redirect's query.
namespace quillora::chatgpt::crypto {

using base::base64url_encode;
using base::sha256;

// Percent-encodes the UTF-8 bytes of `text`: letters, digits and "-", ".",
// "_", "~" stay, every other byte becomes "%" and two upper-case hex digits
// (a space is "%20", never "+").
[[nodiscard]] std::string url_encode(std::string_view text);

// Decodes a query value: "+" is a space, "%" and two hex digits (either
// case) one byte, any other "%" is kept; the bytes are read as UTF-8 with
// every invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string url_decode(std::string_view text);

}  // namespace quillora::chatgpt::crypto
