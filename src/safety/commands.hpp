#pragma once
#include "core/dispatcher.hpp"

namespace kestrelbay::safety {

// Installation settings of the census services, and their defaults.
inline constexpr const char* kGeocoderBaseKey = "census_geocoder_base";
inline constexpr const char* kDefaultGeocoderBase = "https://geocoding.geo.census.gov";
inline constexpr const char* kDataBaseKey = "census_data_base";
inline constexpr const char* kDefaultDataBase = "https://api.census.gov";
inline constexpr const char* kApiKeyKey = "census_api_key";

void register_commands(core::CommandTable& table);

}  // namespace kestrelbay::safety
