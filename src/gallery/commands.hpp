#pragma once
#include "core/dispatcher.hpp"

namespace kestrelbay::gallery {

// The installation setting naming the guest pages' base address, and its default.
inline constexpr const char* kGalleryBaseKey = "gallery_base";
inline constexpr const char* kDefaultGalleryBase = "https://tallowmere.com/dashboard/guest";

void register_commands(core::CommandTable& table);

}  // namespace kestrelbay::gallery
