#pragma once
// The rooms of a shoot folder: which folder holds which room, writing a sort
// into them and reading it back.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "sorter/asset_item.hpp"

namespace kestrelbay::sorter {

inline constexpr std::array<const char*, 10> ROOM_LABELS = {
    "Main", "Extras", "Aerials", "Videos", "Aerial Videos", "Zuvo1", "Zuvo2", "Zuvo3", "Sun Cover", "Reference"};

// The first sub-folder (in listing order) whose name ends with `suffix`.
std::optional<std::filesystem::path> find_existing_folder_with_suffix(const std::filesystem::path& dir,
                                                                      std::string_view suffix);

// The folder of a room; creates nothing and never fails.
std::filesystem::path resolve_room_dir(const std::filesystem::path& shoot, std::string_view label);

// Moves the sorted items into their rooms. A source that is gone while its
// place in the room holds a file counts as moved, and a reel copy whose place
// holds a file of the moved one's size as made, so a run that stopped midway
// can be run again. Commits into one shoot folder run one at a time.
Result<void> commit_sorted_stacks(const std::vector<AssetItem>& stacks, const std::string& output_folder);
Result<std::vector<AssetItem>> scan_sorted_shoot(const std::string& shoot_folder);

}  // namespace kestrelbay::sorter
