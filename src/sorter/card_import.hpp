#pragma once
// Card import: copies chosen files and folders into one media folder with a
// progress event per chunk and a process-wide cancel flag.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace kestrelbay::sorter {

// Set by cancel_import, cleared when an import starts; read before every
// source, every folder entry and every chunk.
extern std::atomic<bool> CANCEL_IMPORT;

inline constexpr std::uint64_t kImportChunk = 8u << 20;
inline constexpr const char* kImportProgressEvent = "import_progress";
inline constexpr const char* kCancelled = "CANCELLED";

struct ProgressPayload {
  std::string current_file;
  std::uint64_t bytes_copied = 0;
  std::uint64_t total_bytes = 0;
  double bytes_per_second = 0;
};
void to_json(Json& j, const ProgressPayload& p);

using ProgressSink = std::function<void(const ProgressPayload&)>;

// Bytes the import would copy from a folder: regular files below it, links
// and special files left out, as the copy leaves them out.
std::uint64_t get_dir_size(const std::filesystem::path& dir);

// Copies `sources` into `destination`: a folder's content is merged into it, a
// file lands under its own name with the mode new files get (0666 less the
// umask). Every file goes to a hidden temporary name, is flushed and only then
// renamed into place without replacing anything; a file already there with
// the same size, modification time (within 2 s, as drives keep coarser times,
// or the card's time put at the end of the span a drive can hold) and bytes is
// counted and left alone, a different one keeps its name and the new file
// takes a free one. A source that changes while it is copied or compared
// fails with its name. A failure or a cancel removes only the import's own
// temporary files; files already whole keep their names. Temporary files that
// a killed import left in a folder this one writes in are removed.
// Errors: "CANCELLED", the OS error text (with the file's path once the file
// is open), or a refusal that writes nothing.
Result<void> copy_media(const std::vector<std::string>& sources, const std::string& destination,
                        const ProgressSink& sink);

void cancel_import();

}  // namespace kestrelbay::sorter
