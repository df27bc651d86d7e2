#pragma once
// The card import's folder locks, the notes of the names it reserves, and the
// sweep of what killed imports left in a folder.
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/fd.hpp"
#include "common/import_names.hpp"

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
// import notes each such name in its lock file first (read_import_notes), so
// that a reservation a killed import left (an empty file under a card file's
// name) is known again.

// Removes what imports killed on their way left in `dir`: the temporary files
// of every lock file nobody holds, or of none (a lock file is made before the
// first of its files and removed after the last), and the reservations its
// notes name that are still empty. Files whose lock is held, or where locks
// cannot be taken, are left alone. Returns how many went. `names`, when given,
// gets every other name the folder held (as not the import's); `listed` says
// whether the whole folder could be read.
using Names = std::unordered_map<std::string, bool>;  // name -> chosen by this import
std::size_t sweep_leftovers(const fs::path& dir, Names* names = nullptr, bool* listed = nullptr);

// Writes a name into the lock file before it is reserved.
int note_reservation(int lock_fd, const std::string& name);

// Whether `name` in `dir` is an empty file that a killed import reserved (its
// lock file, which nobody holds, notes the name): the card file may take it.
bool is_dead_reservation(const std::string& dir, const std::string& name);

// Gives the file `temp` the name `name` in `dir` by a rename over such a
// reservation, under its lock, so that no other import or sweep takes it at
// the same time. 0; ENOENT when the name is free again; EEXIST when it bears
// anything else (a running import's reservation among them); or the rename's errno.
int take_over_reservation(const std::string& dir, const std::string& name, const std::string& temp);

}  // namespace kestrelbay::sorter::importing
