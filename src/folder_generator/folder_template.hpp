#pragma once
// The folder of a shoot and the sub-folders its booking asks for.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kestrelbay::folder_generator {

inline constexpr std::string_view kAerialMarker = "__AERIAL";
inline constexpr std::string_view kVideoMarker = "__VIDEO";

// "{address}_{base}" from a name shaped index_time_address..._client[_ZUVazo],
// else `base` alone.
std::string derive_subfolder_name(std::string_view shoot_folder_name, std::string_view base);

// Strips the markers, creates the shoot folder with its parents and the asked
// sub-folders (whose failures are ignored); answers the cleaned path.
// Error: "Failed to create folder: {}".
Result<std::string> generate_folders(const std::string& output_dir, bool include_extras, bool auto_create_aerials,
                                     bool auto_create_videos);

}  // namespace kestrelbay::folder_generator
