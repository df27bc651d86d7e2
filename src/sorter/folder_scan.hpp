#pragma once
// One level of a folder as the photographer sorts it: sub-folders, clips,
// annotated stills and brackets, ordered by modification time.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "sorter/asset_item.hpp"

namespace kestrelbay::sorter {

enum class MediaKind { None, Video, Still };

// By the extension after the last dot, letter case ignored.
MediaKind media_kind(std::string_view file_name);

// Nothing is written; an unreadable entry is skipped. `exif_bytes` (optional)
// receives the bytes read from stills.
Result<std::vector<AssetItem>> scan_dir_inner(const std::string& folder, std::uint64_t* exif_bytes = nullptr);

}  // namespace kestrelbay::sorter
