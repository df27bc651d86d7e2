#pragma once
// The trash engine: moving a folder's contents into a Trash folder with a
// manifest of arrival times, purging the Trash by age, emptying a folder.
// Every routine blocks; callers run it on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace kestrelbay::storage {

struct TrashManifest {
  std::unordered_map<std::string, std::uint64_t> entries;  // name -> moved-at seconds
};

struct TrashMoveResult {
  std::vector<std::string> moved;
  std::uint64_t moved_count = 0;
  std::uint64_t moved_bytes = 0;
  std::vector<std::string> failed;
  std::uint64_t kept = 0;
};

struct ClearResult {
  std::uint64_t removed = 0;
  std::vector<std::string> failed;
};

void to_json(Json& j, const TrashMoveResult& r);
void to_json(Json& j, const ClearResult& r);

// Parses manifest bytes; anything not of the form {"entries":{name:uint,...}}
// (or not UTF-8) is an empty manifest.
TrashManifest parse_manifest(std::string_view bytes);
std::string encode_manifest(const TrashManifest& m);

// A manifest key is UTF-8 text; a name that is not valid UTF-8 is recorded with
// each byte that does not belong to a valid character (and each byte of a
// character from U+EF80..U+EFFF, which carry the escapes) written as the
// character U+EF00 + byte. `record_name` gives back the name on disk.
std::string record_key(std::string_view name);
std::string record_name(std::string_view key);

TrashManifest read_manifest(const std::filesystem::path& trash);
// Temp file, flush, rename, folder sync; each step's failure has its own text.
Result<void> write_manifest(const std::filesystem::path& trash, const TrashManifest& m);

// The n-th numbered form of a name: "IMG (2).CR3", "6-1-24 (2)", ".hidden (2)".
std::string numbered_name(std::string_view name, std::uint64_t n);

// Without an age limit every entry moves; with one (the sweep) an arming time
// is required and only entries created at or after it and unchanged since the
// cut-off move.
Result<TrashMoveResult> move_contents_to_trash(const std::string& source, const std::string& trash,
                                               std::optional<std::uint64_t> max_age_secs,
                                               std::optional<std::uint64_t> armed_at);
Result<ClearResult> purge_trash(const std::string& trash, std::uint64_t max_age_secs);
Result<ClearResult> clear_contents(const std::string& folder);

// Fault injection for tests: called before each file-system step with the
// step's name ("rename", "unlink", "rmdir", "copy", "manifest_open",
// "manifest_write", "manifest_flush", "manifest_rename", "journal", "journal_write") and the
// entry name;
// a non-zero return is taken as that errno. Empty in normal runs.
using FaultHook = std::function<int(std::string_view step, std::string_view name)>;
void set_fault_hook(FaultHook hook);

}  // namespace kestrelbay::storage
