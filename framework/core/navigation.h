#pragma once

#include <string_view>

// Where a window's page may take the window by itself. The application puts
// a window on the embedded interface or on one outside address (a document's
// session host); a page that starts a load elsewhere (a link in a deck to
// another local server, say) would otherwise bring that page within reach of
// every command the address table grants, so such a load is not followed.
namespace quillora::framework {

// True when a load the page started, of `url`, stays within the window: the
// embedded interface, or the origin of `native_url`, the address the
// application last gave the window.
bool navigation_stays(std::string_view url, std::string_view native_url);

// True for an address worth handing to the desktop's opener (http, https,
// mailto); anything else a page navigates to outside is dropped.
bool opens_outside(std::string_view url);

}  // namespace quillora::framework
