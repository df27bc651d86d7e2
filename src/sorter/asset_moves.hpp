#pragma once
// Single items after a shoot is sorted: moves between rooms, back to the
// unsorted folder, new names and deletes.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "sorter/asset_item.hpp"

namespace kestrelbay::sorter {

// `dir`/`name` when nothing bears it, else the first free "{stem}_{n}.{ext}".
// Free at the time of the test only; the moves themselves never replace.
std::filesystem::path unique_dest_path(const std::filesystem::path& dir, std::string_view name);
// The same for a move of `src`: where a name on the way bears an empty file
// and `src` is not empty, what killed moves and imports left in `dir` goes
// first (their empty reservations among it, common/leftovers.hpp), so that a
// move asked again after one was killed takes the name it had reserved.
std::filesystem::path unique_dest_path_for(const std::filesystem::path& src, const std::filesystem::path& dir,
                                           std::string_view name);

Result<std::vector<std::string>> move_sorted_asset(const std::string& shoot_folder,
                                                   const std::vector<std::string>& files,
                                                   const std::string& target_room);
Result<std::vector<std::string>> unsort_asset(const std::vector<std::string>& files, const std::string& target_dir);
Result<void> rename_asset(const AssetItem& stack, const std::vector<std::string>& new_names);
Result<void> delete_asset(const AssetItem& stack);

}  // namespace kestrelbay::sorter
