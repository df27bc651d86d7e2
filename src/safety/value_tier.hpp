#pragma once
// Neighbourhood value tier: the census tract's median home value against a
// baseline for its city or county.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace kestrelbay::safety {

struct SafetyTier {
  std::string tier;  // "green", "yellow", "red" or "unknown"
};
void to_json(Json& j, const SafetyTier& t);

struct CensusServices {
  std::string geocoder_base;  // before "/geocoder/geographies/onelineaddress"
  std::string data_base;      // before "/data/2024/acs/acs5"
  std::string api_key;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};
};

// Baseline of an upper-cased city name, else of a Texas county code, else 350000.
double baseline_for(std::string_view city, std::string_view state, std::string_view county);

// "green" above 75 per cent of the baseline, "yellow" above 50, else "red".
std::string tier_for(double median, double baseline);

// The median field as a decimal number; none when it is not a finite number or
// is negative (the survey's codes for "no estimate").
std::optional<double> parse_median(std::string_view field);

// Empty or Unicode white space only.
bool is_blank_address(std::string_view address);

Result<SafetyTier> calculate_safety_tier(const CensusServices& services, const std::string& address);

}  // namespace kestrelbay::safety
