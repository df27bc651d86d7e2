#pragma once
#include <string_view>

#include "common/result.hpp"

namespace kestrelbay::platform {

// Hands a URL (or a local folder) to the system's default handler and returns
// without waiting for it; no shell is involved. The error carries the system's text.
Result<void> open_with_default_handler(std::string_view target);

}  // namespace kestrelbay::platform
