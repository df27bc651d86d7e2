#pragma once
// The names the program gives its own files in a folder it writes in. A card
// import's: its temporary files ".kb-import-{token}-{n}.part" beside the lock
// file ".kb-import-{token}.lock" it holds while they may be there ({token}
// lower-case hex and digits, {n} digits); a sorter or trash move that has to
// reserve a name holds a lock file of that name too (leftovers.hpp). They are
// the program's, never the user's: walks that send, count or list the user's
// files leave them out (is_own_temp_name).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kestrelbay {

struct ImportName {
  std::string_view token;
  bool lock;  // the lock file, else a temporary file
};
std::optional<ImportName> parse_import_name(std::string_view name);
inline bool is_import_name(std::string_view name) { return parse_import_name(name).has_value(); }

std::string import_lock_name(std::string_view token);
std::string import_part_name(std::string_view token, std::uint64_t n);

// Where a file system has neither no-replace renames nor hard links, an import
// or a move names a file by a rename over an empty reservation of the name,
// which it notes in its lock file first, each name followed by a NUL (a name
// can hold any other byte). The notes of the lock file open at `lock_fd`, read
// from its start, at most kMaxImportNotes bytes of them; names that are no
// single component are left out.
constexpr std::size_t kMaxImportNotes = 64u << 20;
std::vector<std::string> read_import_notes(int lock_fd);

// The names in `dir` that a lock file of `lock_names` (found there) notes and
// that are still empty files: reservations of an import or a move, running or
// killed between reserving and renaming, never the user's files. Read without locks.
std::unordered_set<std::string> import_reservations(const std::filesystem::path& dir,
                                                    const std::vector<std::string>& lock_names);

// A single file copy's temporary file beside its final name:
// ".{name}.part-{tag}", {tag} 8 lower-case hex digits, {name} shortened so the
// whole stays a legal name. The copy holds an flock on it while it writes.
constexpr std::size_t kCopyPartTagLength = 8;
bool is_copy_part_name(std::string_view name);
std::string copy_part_name(std::string_view name, std::string_view tag);

// Every temporary or lock file of the program's own.
inline bool is_own_temp_name(std::string_view name) { return is_import_name(name) || is_copy_part_name(name); }

}  // namespace kestrelbay
