#pragma once
// The card import's folder locks, beside which it notes the names it reserves.
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "common/fd.hpp"
#include "common/import_names.hpp"
#include "common/leftovers.hpp"

namespace kestrelbay::sorter::importing {

namespace fs = std::filesystem;

// An import holds a lock on a file beside its temporary files for as long as
// they may be there. The kernel drops the lock however the import ends, so a
// later import tells a killed one's leftovers from files still being written.
struct FolderLock {
  fs::path dir;
  std::string token;
  UniqueFd fd;
  dev_t dev;  // of the folder, and so of every temporary file made in it
  std::uint64_t parts = 0;
  FolderLock(fs::path d, std::string t, UniqueFd f, dev_t v)
      : dir(std::move(d)), token(std::move(t)), fd(std::move(f)), dev(v) {}
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // The last of its files is renamed or removed: the lock file goes while still held.
  ~FolderLock() { ::unlink((dir / import_lock_name(token)).c_str()); }
};

// Where a file system has neither no-replace renames nor hard links, a file
// gets its final name by a rename over an empty reservation of that name; the
// import notes each such name in its lock file first (note_reservation), so
// that a reservation a killed import left (an empty file under a card file's
// name) is known again. The sweep of what killed imports left, and the
// take-over of a killed one's reservation, are in common/leftovers.hpp.
using Names = FolderNames;  // name -> chosen by this import

}  // namespace kestrelbay::sorter::importing
