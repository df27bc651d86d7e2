#pragma once
// Camera raw data decoded by LibRaw at half resolution, fitted into a box.
#include <optional>
#include <string>
#include <string_view>

#include "sorter/picture.hpp"

namespace kestrelbay::sorter {

// The developed picture as 8-bit RGB, or nothing when LibRaw cannot open, decode
// or develop the bytes, or hands back a bitmap of a shape we do not take.
std::optional<Picture> libraw_half_size(std::string_view file_bytes);

// libraw_half_size fitted into box × box and encoded as JPEG; nothing on any failure.
std::optional<std::string> libraw_preview(std::string_view file_bytes, int box);

}  // namespace kestrelbay::sorter
