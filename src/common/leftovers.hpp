#pragma once
// What the program's own writers leave in a folder when they are killed, how
// it is known again and how it goes: a card import's temporary files beside
// its lock file, the empty reservations of names that an import or a sorter
// move notes in such a lock file before it makes them (no_replace.hpp), and a
// single file copy's part file. import_names.hpp has the names of them all.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/fd.hpp"
#include "common/no_replace.hpp"

namespace kestrelbay {

// Writes a name into the lock file open at `lock_fd`, before it is reserved.
int note_reservation(int lock_fd, std::string_view name);

// Whose `name` in `dir` is, when it is an empty file that a lock file there
// notes: a program's that still runs (it holds the lock) or one's that was
// killed (nobody holds it). None for anything else. Where locks cannot be
// taken, a noted name counts as a running program's.
enum class Reserver { None, Running, Dead };
Reserver reserver_of(const std::string& dir, const std::string& name);

// Gives the file `temp` the name `name` in `dir` by a rename over a killed
// program's reservation of it, under the reservation's lock, so that no other
// taker or sweep takes it at the same time. 0; ENOENT when the name is free
// again; EEXIST when it bears anything else (a running program's reservation
// among them); or the rename's errno.
int take_over_reservation(const std::string& dir, const std::string& name, const std::string& temp);

// Removes what killed imports and moves left in `dir`: the temporary files of
// every lock file nobody holds, or of none (a lock file is made before the
// first of its files and removed after the last), that lock file, and the
// reservations its notes name that are still empty. Files whose lock is held,
// or where locks cannot be taken, are left alone. Returns how many went.
// `names`, when given, gets every other name the folder held (each as false);
// `listed` says whether the whole folder could be read.
using FolderNames = std::unordered_map<std::string, bool>;
std::size_t remove_dead_import_files(const std::filesystem::path& dir, FolderNames* names = nullptr,
                                     bool* listed = nullptr);

// Removes the part files of copies that died from `dir`: those nobody holds
// the lock of, and where the file system gives no locks, those nothing changed
// for `quiet` (a copy changes its part with every write).
inline constexpr std::chrono::seconds kDeadCopyPartQuiet{3600};
void remove_dead_copy_parts(const std::filesystem::path& dir, std::chrono::seconds quiet = kDeadCopyPartQuiet);

// The notes of the names one move reserves in the folder `dir`, for
// rename_noreplace_at: a lock file of an import's name, made and locked with
// the first name noted and removed, still held, when the notes go (the move
// over, its file named or its reservation removed). A move killed in between
// leaves that lock file, which nobody holds, beside the empty reservation: the
// walks of the user's files leave the reservation out, and the sweeps above,
// or the same move asked again, remove both. Nothing is made for a move that
// reserves nothing.
class MoveNotes {
 public:
  explicit MoveNotes(std::filesystem::path dir) : dir_(std::move(dir)) {}
  ~MoveNotes();
  MoveNotes(const MoveNotes&) = delete;
  MoveNotes& operator=(const MoveNotes&) = delete;

  // Told the name (or a path ending in it) before it is reserved.
  const ReservingNote* reserving() const { return &note_; }

 private:
  int note(std::string_view name);

  std::filesystem::path dir_;
  std::string lock_path_;
  UniqueFd lock_;
  ReservingNote note_{[this](std::string_view name) { return note(name); }};
};

}  // namespace kestrelbay
