#pragma once
#include <string_view>

#include "common/result.hpp"

namespace kestrelbay {

// Addresses `open_app_url` hands to the system: web, mail and telephone links and
// any "scheme://" app link. Local files, script and inline-data addresses, and
// text without a scheme (which the system would open as a local path) are refused.
Result<void> check_app_url(std::string_view url);

}  // namespace kestrelbay
