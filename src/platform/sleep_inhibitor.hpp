#pragma once
// Keeps the machine from idling into sleep while a transfer runs: the login
// manager's inhibitor lock where there is one, else the session's screen saver.
#include <cstdint>
#include <string>

#include "common/result.hpp"

namespace kestrelbay::platform {

// A handle for release_sleep; every handle is released at most once.
Result<std::uint32_t> inhibit_sleep(const std::string& reason);
Result<void> release_sleep(std::uint32_t id);

}  // namespace kestrelbay::platform
