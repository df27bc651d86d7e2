#pragma once
// Taking a name without ever replacing what bears it, on every file system:
// a no-replace rename where the file system has one, else a hard link, else
// the name reserved by an exclusive create and the entry moved over that
// reservation (the only thing a rename may then replace is our own).
#include <filesystem>
#include <functional>
#include <string_view>

namespace kestrelbay {

// Gives `from` (in `from_dir`) the name `to` (in `to_dir`) only when nothing
// bears it: 0, EEXIST when something does, or the errno of the failure.
// `reserving`, when given, is told a name before it is reserved by an
// exclusive create (where neither a no-replace rename nor a hard link can be
// had): a process killed between the reservation and the rename leaves an
// empty file under that name, which the caller may want to find again. A
// non-zero answer from it is the errno the call fails with, before anything
// is reserved.
using ReservingNote = std::function<int(std::string_view name)>;
int rename_noreplace_at(int from_dir, const char* from, int to_dir, const char* to,
                        const ReservingNote* reserving = nullptr);
int rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Gives `from` the name `to`, which an empty reservation bears that `held` (a
// descriptor of it, locked by the caller) still is: the rename replaces only
// that. 0, EEXIST when the name bears anything else now, ENOENT when nothing.
int rename_over_reservation(int from_dir, const char* from, int to_dir, const char* to, int held);

// Opens `name` in `dir` for reading without following a link, after waiting
// (a few seconds at most) for a rename over a reservation under that name to
// finish: a reservation is held under an exclusive lock from just after its
// making until the entry has its name, so an empty file counts as settled only
// once it has stayed unlocked for a moment. The descriptor, or -1 with errno.
int open_settled(int dir, const char* name);

// The system calls the above use. Tests put in ones that act as a file system
// without no-replace renames or hard links would; nothing else changes them.
struct NameCalls {
  int (*renameat2)(int, const char*, int, const char*, unsigned);
  int (*linkat)(int, const char*, int, const char*, int);
  int (*renameat)(int, const char*, int, const char*);
};
NameCalls system_name_calls();
void set_name_calls(const NameCalls& calls);

}  // namespace kestrelbay
