#pragma once
// JPEG previews that cameras store inside their raw files.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorter/exif_reader.hpp"

namespace kestrelbay::sorter {

// The embedded previews the file's directories point at (the first four IFDs of
// the main chain; a CR3's THMB and PRVW boxes), in that order. Each one begins
// with FF D8; anything else is passed over.
std::vector<std::string> embedded_jpeg_candidates(exif::ByteSource& src);

// The shortest of embedded_jpeg_candidates (the first of equal ones).
std::optional<std::string> smallest_embedded_jpeg(exif::ByteSource& src);

// The longest JPEG stream (FF D8 FF ... FF D9) of at least 8192 bytes within the
// first 24 MiB of `bytes`; the earlier one of equal length.
inline constexpr std::size_t kJpegSearchLimit = 24u << 20;
std::optional<std::string> largest_embedded_jpeg(std::string_view bytes);

}  // namespace kestrelbay::sorter
