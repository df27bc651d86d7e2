#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace kestrelbay::platform {

struct VolumeSpace {
  std::uint64_t total = 0;
  std::uint64_t free = 0;  // available to the calling user, after reserved blocks
};

// Size and user-available free bytes of the file system holding `path`; 0 and 0
// when it can't be queried.
VolumeSpace volume_space(const std::filesystem::path& path);

// "major:minor" of the device that holds `path` (links followed); empty for a
// relative path or one that can't be read. Two paths on one file system give
// the same text.
std::string volume_id(const std::filesystem::path& path);

}  // namespace kestrelbay::platform
