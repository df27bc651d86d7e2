#pragma once
// One unit of a shoot as the page sorts it: a bracket, a clip or a sub-folder.
#include <cstdint>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "core/args.hpp"

namespace kestrelbay::sorter {

enum class AssetType { Bracket, Video, Folder };

struct AssetItem {
  std::string id;
  std::string primary_path;
  std::vector<std::string> all_exposures;
  std::string room_label;
  std::uint64_t timestamp = 0;
  std::uint64_t created = 0;
  AssetType asset_type = AssetType::Bracket;
  std::string name;

  bool operator==(const AssetItem&) const = default;
};

inline constexpr const char* kUnsorted = "Unsorted";

const char* asset_type_name(AssetType t);

// A fresh random version-4 UUID, lower-case and hyphenated.
std::string new_item_id();

// Builds an item with a fresh id and a single exposure equal to `path`.
AssetItem single_file_item(AssetType type, std::string path, std::string name, std::uint64_t timestamp,
                           std::uint64_t created);

void to_json(Json& j, AssetType t);
void to_json(Json& j, const AssetItem& item);

// Reading refuses rather than guesses: every field is required, nulls and
// wrong kinds are refused, unknown keys are ignored.
Result<AssetType> asset_type_from_json(const Json& j);
Result<AssetItem> asset_item_from_json(const Json& j);

}  // namespace kestrelbay::sorter

namespace kestrelbay::core {
template <>
struct ArgKind<sorter::AssetItem> {
  static constexpr const char* expected = "struct AssetItem";
  static Result<sorter::AssetItem> from_json(const Json& j) { return sorter::asset_item_from_json(j); }
};
}  // namespace kestrelbay::core
