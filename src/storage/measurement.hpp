#pragma once
// Read-only measurements: tree totals, the newest change inside a tree, file
// times as whole Unix seconds. Nothing here fails; what can't be read is left out.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>

#include "common/import_names.hpp"

namespace kestrelbay::storage {

inline constexpr std::string_view kManifestName = ".kestrelbay-trash.json";
inline constexpr std::string_view kManifestTempName = ".kestrelbay-trash.json.tmp";
// Arrivals recorded as they happen, folded into the manifest at the end of a run.
inline constexpr std::string_view kJournalName = ".kestrelbay-trash.journal";
inline bool is_manifest_file_name(std::string_view name) {
  return name == kManifestName || name == kManifestTempName || name == kJournalName;
}
// A cross-volume move's copy into the Trash before it bears its name.
inline constexpr std::string_view kPartialPrefix = ".kestrelbay-partial-";
inline bool is_partial_name(std::string_view name) { return name.substr(0, kPartialPrefix.size()) == kPartialPrefix; }
// The program's own files, which no measurement counts as the user's: the
// trash's records and partial copies, and the temporary and lock files of
// card imports, moves and copies.
inline bool is_own_file_name(std::string_view name) {
  return is_manifest_file_name(name) || is_partial_name(name) || is_own_temp_name(name);
}

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                            : a + b;
}

struct TreeMeasure {
  std::uint64_t bytes = 0;
  std::uint64_t count = 0;  // files and links; folders are not counted
};

// Byte total and count of files and links below `folder`; links are counted by
// their own size and never followed; the program's own files are left out, and
// so are the empty names a card import reserved and has not filled yet.
TreeMeasure measure_tree(const std::filesystem::path& folder);

// Both of the above in one walk of a folder, for the sweep, which needs the
// newest change to decide and the size of what it moves.
struct TreeSummary {
  TreeMeasure measure;
  std::optional<std::uint64_t> newest_mtime;
};
TreeSummary summarize_tree(const std::filesystem::path& folder);

// Newest last-modification time of `path` itself (link not followed) and of
// every entry below it; absent when none could be read.
std::optional<std::uint64_t> newest_mtime_in_tree(const std::filesystem::path& path);

// Birth time of the entry itself (link not followed); absent when the file
// system does not record one.
std::optional<std::uint64_t> created_secs(const std::filesystem::path& path);
std::optional<std::uint64_t> created_secs_at(int dirfd, const char* name);

// Whole seconds of a file time; absent before the epoch.
std::optional<std::uint64_t> mtime_secs(const struct timespec& t);

// 0 when the clock lies before the epoch.
std::uint64_t now_secs();

}  // namespace kestrelbay::storage
