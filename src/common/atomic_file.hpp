#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.hpp"

namespace kestrelbay {

// Where a failed atomic write stopped.
enum class AtomicWriteStep { Open, Write, Flush, Replace };

struct AtomicWriteOptions {
  // Name of the temporary file beside the target; default "{name}.tmp".
  std::optional<std::string> temp_name;
  // Mode of a newly written file; default 0644 (before umask).
  mode_t mode = 0644;
  // A temporary name that is a symbolic link is refused, not followed.
  bool no_follow = false;
  // Whatever is at the temporary name (a killed writer's leftover, a FIFO, a
  // link) is removed and the temporary file created anew, never opened: for
  // writers that hold a lock over that name.
  bool exclusive = false;
  // The temporary file, written whole, stays when only the rename failed.
  bool keep_temp_if_rename_fails = false;
  // Set to the step a failed write stopped at.
  AtomicWriteStep* failed_step = nullptr;
};

// Writes to a temporary file beside `target`, flushes it to disk, renames it over
// `target` and syncs the folder, so a reader sees the old or the new file, never
// a torn one. On failure the temporary file is removed (unless kept, above) and
// the target is untouched.
// The error is the OS error text.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view data,
                               const AtomicWriteOptions& options = {});

// Creates missing folders with mode 0700; a folder of ours that others can
// enter is tightened to 0700. For the configuration folder, which holds the
// sign-in, whoever creates it first. The error is the OS text.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

// fsync of a folder, so a rename inside it survives a crash.
Result<void> sync_directory(const std::filesystem::path& dir);

}  // namespace kestrelbay
