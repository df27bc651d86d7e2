#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "core/app.hpp"

namespace kestrelbay::calendar_availability {

bool check_token_exists(core::App app);
Result<std::string> read_token_file(core::App app);
Result<void> save_google_token(core::App app, std::string refresh, std::string access,
                               std::optional<std::int64_t> expires_in);
Result<void> logout_google(core::App app);
Result<std::vector<std::string>> get_google_credentials();

// The stored lifetime of a saved token: 60 to 3600 s, 3500 s when unknown.
std::int64_t saved_token_lifetime(std::optional<std::int64_t> expires_in);

}  // namespace kestrelbay::calendar_availability
