#pragma once

#include <string_view>

#include "framework/core/embedded.h"

// The names under which the native side serves its own pages and receives
// IPC. The page, the content security policy, the capability check and the
// web view backends must agree on them. The embedded address is the
// framework's, and so are the IPC endpoints.
namespace quillora::config {

// Private URL scheme of the embedded web interface, with its one host, and
// the two together: the address every embedded page begins with and the
// origin sent as Access-Control-Allow-Origin.
using framework::kEmbeddedHost;
using framework::kEmbeddedOrigin;
using framework::kEmbeddedScheme;

// The IPC endpoints: "ipc://localhost/<command>" for raw bodies with
// headers, and its HTTP form.
using framework::kIpcHttpOrigin;
using framework::kIpcOrigin;
using framework::kIpcScheme;

// The page's start addresses, relative to the embedded origin.
inline constexpr std::string_view kHomePage = "index.html?start=home";
inline constexpr std::string_view kStartingPage = "index.html?desktop-starting";

}  // namespace quillora::config
