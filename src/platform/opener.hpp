#pragma once
#include <string_view>

#include "common/result.hpp"

namespace kestrelbay::platform {

// Hands a URL (or a local folder) to the system's default handler and returns
// without waiting for it; no shell is involved. The error carries the system's text.
Result<void> open_with_default_handler(std::string_view target);

// Opens a local page (a file:// address) in the default handler of https
// addresses, the browser, rather than in whatever handles the file's type.
Result<void> open_page_in_browser(std::string_view file_uri);

}  // namespace kestrelbay::platform
