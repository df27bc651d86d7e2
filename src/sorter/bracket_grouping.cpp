/*
 * Splits a folder's stills into bracket items. It walks them in name order and starts a new group
 * whenever the time gap since the previous still exceeds what their exposures allow, an exposure
 * repeats one already in the group, or a still with no exposure comes more than two seconds later.
 * Group gathers the open group's paths, exposures and last times. finish turns each closed group
 * into an AssetItem whose primary path is the middle exposure chosen by primary_index.
 */
#include "sorter/bracket_grouping.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <type_traits>
#include <utility>

#include "sorter/exif_reader.hpp"

namespace kestrelbay::sorter {
namespace {

constexpr double kMsPerSecond = 1000.0;
// A gap beyond this is taken as wrapping past midnight: stills at 86390 s and 5 s give 86385,
// folded to 15.
constexpr double kMidnightFoldAbove = 80000.0;
constexpr double kSecondsPerDay = 86400.0;
constexpr double kBaseGap = 3.5;
constexpr double kPreviousExposureCap = 5.0;
constexpr double kLongExposure = 29.0;
constexpr double kSameSettingRatio = 1.15;
constexpr double kGapWithoutExposure = 2.0;

struct Group {
  std::vector<std::string> paths;
  std::vector<double> exposures;
  std::string name;
  std::uint64_t earliest_created_ms = 0;
  std::uint64_t last_modified_ms = 0;
  std::uint64_t last_time_of_day = 0;
  double last_exposure = 0.0;

  // A non-const entry gives up its path and name (the caller is done with it).
  template <class Entry>
  void add(Entry& e) {
    constexpr bool take = !std::is_const_v<Entry>;
    if (paths.empty()) {
      if constexpr (take) name = std::move(e.name);
      else name = e.name;
      // Set from the first still, so the default 0 cannot win the min below.
      earliest_created_ms = e.created_ms;
    }
    if constexpr (take) paths.push_back(std::move(e.path));
    else paths.push_back(e.path);
    exposures.push_back(e.exposure);
    earliest_created_ms = std::min(earliest_created_ms, e.created_ms);
    last_modified_ms = e.modified_ms;
    last_time_of_day = e.time_of_day;
    last_exposure = e.exposure;
  }
};

bool starts_new_group(const Group& g, const ImageEntry& e) {
  // A midnight fold only makes sense for times of day: modification times carry
  // the date, so a day apart is a day apart.
  double gap;
  if (e.time_of_day != 0 && g.last_time_of_day != 0) {
    std::uint64_t a = e.time_of_day, b = g.last_time_of_day;
    gap = static_cast<double>(a > b ? a - b : b - a);
    if (gap > kMidnightFoldAbove) gap = kSecondsPerDay - gap;
  } else {
    std::uint64_t a = e.modified_ms, b = g.last_modified_ms;
    gap = static_cast<double>(a > b ? a - b : b - a) / kMsPerSecond;
  }
  // Example: last 1/60 s, this 1/15 s gives about 0.017 + 0.067 + 3.5 = 3.58 s allowed; the cap
  // keeps a long previous exposure from widening the window by more than 5 s.
  double allowed = std::min(g.last_exposure, kPreviousExposureCap) + e.exposure + kBaseGap;
  if (gap > allowed) return true;
  // A still within 15% of any exposure already in the group begins a new group. Exposures of 29 s
  // or more skip this test.
  if (e.exposure > 0 && e.exposure < kLongExposure) {
    for (double x : g.exposures) {
      if (x > 0 && std::max(x, e.exposure) / std::min(x, e.exposure) < kSameSettingRatio) return true;
    }
  }
  // Without an exposure the allowed gap is at least 3.5 s, so this tighter 2 s limit is what
  // splits such stills.
  if (e.exposure <= 0 && gap > kGapWithoutExposure) return true;
  return false;
}

AssetItem finish(Group& g) {
  AssetItem item;
  item.id = new_item_id();
  // The exposures were read moments ago in this scan; reading them again
  // would cost a second open per still for the same numbers.
  item.primary_path = g.paths[primary_index(g.exposures)];
  item.all_exposures = std::move(g.paths);
  item.room_label = kUnsorted;
  item.timestamp = g.last_modified_ms / 1000;
  item.created = g.earliest_created_ms / 1000;
  item.asset_type = AssetType::Bracket;
  item.name = std::move(g.name);
  return item;
}

}  // namespace

std::size_t primary_index(const std::vector<double>& exposures) {
  std::vector<std::size_t> order(exposures.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return exposures[a] < exposures[b]; });
  // Ties keep file order. With exposures {1/60, 1/250, 1/15} the order is 1,0,2 and index 0 is
  // returned. An even count takes the upper middle, and empty input gives 0.
  return order.empty() ? 0 : order[order.size() / 2];
}

std::string get_primary_exposure(const std::vector<std::string>& paths) {
  // Guarded here because primary_index returns 0 for an empty list, which would index past the
  // end.
  if (paths.empty()) return {};
  std::vector<double> exposures;
  exposures.reserve(paths.size());
  for (const auto& p : paths) exposures.push_back(exif::read_exposure(p));
  return paths[primary_index(exposures)];
}

template <class Entry>
std::vector<AssetItem> group_in_order(const std::vector<Entry*>& order) {
  std::vector<AssetItem> out;
  out.reserve(order.size() / 3 + 1);
  Group g;
  for (Entry* e : order) {
    // The group closes before the still that does not fit is added, so that still opens the next
    // group.
    if (!g.paths.empty() && starts_new_group(g, *e)) {
      out.push_back(finish(g));
      // Reset so add treats the next still as the first and takes its name and created time.
      g = Group{};
    }
    g.add(*e);
  }
  if (!g.paths.empty()) out.push_back(finish(g));
  return out;
}

std::vector<AssetItem> group_brackets(const std::vector<ImageEntry>& stills) {
  std::vector<const ImageEntry*> order;
  order.reserve(stills.size());
  for (const auto& e : stills) order.push_back(&e);
  return group_in_order(order);
}

std::vector<AssetItem> group_by_name(std::vector<ImageEntry>&& stills) {
  std::vector<ImageEntry*> order;
  order.reserve(stills.size());
  for (auto& e : stills) order.push_back(&e);
  // Pointers move, not entries.
  std::stable_sort(order.begin(), order.end(),
                   [](const ImageEntry* a, const ImageEntry* b) { return a->name < b->name; });
  return group_in_order(order);
}

}  // namespace kestrelbay::sorter
