#pragma once
// File moves that never replace what is already there.
#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include "common/leftovers.hpp"
#include "common/no_replace.hpp"
#include "common/result.hpp"

namespace kestrelbay::sorter {

namespace fs = std::filesystem;

// True when anything (file, folder, dangling link) bears the path.
bool path_taken(const fs::path& p);

// Both paths name the same file system object.
bool same_object(const fs::path& a, const fs::path& b);

// Copies a regular file to a temporary name beside `to` (copy_part_name,
// locked while written where the file system gives locks), flushes it, keeps
// the source's mode and times, then renames it into place without replacing
// (rename_noting) and syncs the folder. Part files that a killed copy left in
// that folder are removed first. The error is the OS error text; on failure
// nothing is left at `to`, and no part file on any way out.
Result<void> copy_file_noreplace(const fs::path& from, const fs::path& to);

// Removes the part files of copies that died from `dir` (common/leftovers.hpp).
using kestrelbay::kDeadCopyPartQuiet;
using kestrelbay::remove_dead_copy_parts;

// Gives `from` the name `to` as rename_noreplace does. Where the name has to be
// reserved first, a reservation for a non-empty file (`note`) is noted in a
// lock file beside it (MoveNotes), so that one a killed move left is known as
// no file of the user's; one for an empty file is not noted, as an empty file
// under that name may as well be the user's. 0, EEXIST, or the errno.
int rename_noting(const fs::path& from, const fs::path& to, bool note);

// A rename (rename_noting); when it fails for any reason, a copy and then
// removal of the source.
// Errors: "Copy failed: {}" and "Delete failed: {}"; a source that is neither a
// regular file nor a folder is refused at once ("'{}' is not a regular file").
Result<void> move_file(const fs::path& from, const fs::path& to);

// Names from the page become one file-name component only.
Result<void> check_single_name(std::string_view name);
// A path text with a NUL byte would silently name a different file.
Result<void> check_path_text(std::string_view path);

// Split of a file name into stem and extension: the extension is what follows
// the last dot, unless the only dot leads the name.
struct NameParts {
  std::string stem;
  std::optional<std::string> ext;
};
NameParts split_name(std::string_view file_name);

// Equality of paths component by component.
bool same_path(const fs::path& a, const fs::path& b);

// The last component as text, or empty when the path has none ("/", "a/..").
std::string file_name_of(const std::string& path_text);

}  // namespace kestrelbay::sorter
