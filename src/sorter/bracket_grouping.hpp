#pragma once
// Groups the stills of one folder, in name order, into brackets.
#include <cstdint>
#include <string>
#include <vector>

#include "sorter/asset_item.hpp"

namespace kestrelbay::sorter {

// One still image while a scan runs.
struct ImageEntry {
  std::string path;
  std::uint64_t modified_ms = 0;
  std::uint64_t created_ms = 0;
  std::string name;
  double exposure = 0.0;          // seconds, 0 when unknown
  std::uint64_t time_of_day = 0;  // seconds since midnight, 0 when unknown
};

// `stills` must already be in name order. Each group becomes one Bracket item.
std::vector<AssetItem> group_brackets(const std::vector<ImageEntry>& stills);
// The same for stills in any order: sorted by name (stable) first. Their paths
// and names move into the items.
std::vector<AssetItem> group_by_name(std::vector<ImageEntry>&& stills);

// The middle exposure by exposure time, read from the files themselves.
std::string get_primary_exposure(const std::vector<std::string>& paths);

// Index of the primary among `exposures` (ascending stable order, element n/2).
std::size_t primary_index(const std::vector<double>& exposures);

}  // namespace kestrelbay::sorter
