#pragma once

#include <string>
#include <string_view>

#include "base/splits.h"

// Taking anything that looks like a credential out of a server's text
// before it is shown or logged.
namespace quillora::chatgpt::credentials {

// `text` with every credential replaced by "[redacted]": a Bearer token
// (after any gap: white space, a space, tab or line break written
// otherwise, "%20", "\n", or a split), a Cookie header (to the end of the
// text: every cookie is a credential) or Set-Cookie value (to the next
// ";", and each further cookie of that header), an Authorization or
// Proxy-Authorization header (to the end), an API key ("sk-…"), a JSON web
// token (see web_token::Finder), and the value of a credential's JSON
// member, parameter or header ("access_token": "…", access_token=…,
// x-api-key: …, "token": "…", token=…, and an authorization code in a
// query, ?code=… unless its value is a number). Another credential's name
// where a value would be is no value: its own rule takes what follows it.
// With a cut text, a credential that the cut may have shortened goes to
// the end. Linear in the text's length.
[[nodiscard]] std::string take_out(std::string_view text, base::TextEnd end);

}  // namespace quillora::chatgpt::credentials
