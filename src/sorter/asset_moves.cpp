/*
 * Moves, renames and deletes a shoot's asset files on disk. Moves into a room or an Unsorted
 * folder go through move_into, which takes a free name from unique_dest_path_for; that search can
 * clear empty files left reserved by a killed move or import (remove_dead_import_files) and search
 * again. rename_asset builds and checks every source-target pair before any rename, then undoes
 * the ones done if a later one fails. Every public call checks its path texts with check_path_text
 * before touching the disk.
 */
#include "sorter/asset_moves.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <set>
#include <system_error>

#include "common/leftovers.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "sorter/file_ops.hpp"
#include "sorter/shoot_rooms.hpp"

namespace kestrelbay::sorter {
namespace {

bool is_dir(const fs::path& p) {
  struct stat st{};
  // stat follows links, so a link to a folder counts as a folder.
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool has_metadata(const fs::path& p) {
  struct stat st{};
  // True for any object stat can reach, file or folder.
  return ::stat(p.c_str(), &st) == 0;
}

Result<void> check_paths(const std::vector<std::string>& files) {
  for (const auto& f : files) KB_TRY(check_path_text(f));
  return Ok();
}

// Moves each file that still exists into `dir` under a free name.
Result<std::vector<std::string>> move_into(const std::vector<std::string>& files, const fs::path& dir,
                                           bool keep_if_already_there) {
  std::vector<std::string> out;
  for (const auto& text : files) {
    const fs::path src(text);
    // A missing source is skipped without error and does not appear in the returned list.
    if (!has_metadata(src)) continue;  // gone: passed over
    std::string name = file_name_of(text);
    if (name.empty()) continue;
    // Used only for sorted moves: a file already in the target room keeps its path and is not
    // renamed to a numbered name.
    if (keep_if_already_there && src.has_parent_path() && same_path(src.parent_path(), dir)) {
      out.push_back(text);
      continue;
    }
    fs::path dest = unique_dest_path_for(src, dir, name);
    // The first failed move returns its error; the list of files already moved is not returned.
    KB_TRY(move_file(src, dest));
    out.push_back(path_to_utf8(dest));
  }
  return out;
}

// Whether a non-empty file bears the path (links followed): a move of it
// notes the name it reserves (rename_noting).
bool is_nonempty_file(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// The first free name by the rule of unique_dest_path; `met_empty`, when
// given, is told whether an empty file bore a name on the way.
fs::path first_free(const fs::path& dir, std::string_view name, bool* met_empty) {
  auto taken = [&](const fs::path& p) {
    struct stat st{};
    // lstat is used so a link counts as taken even when its target is missing.
    if (::lstat(p.c_str(), &st) != 0) return false;
    if (met_empty && S_ISREG(st.st_mode) && st.st_size == 0) *met_empty = true;
    return true;
  };
  fs::path candidate = dir / std::string(name);
  if (!taken(candidate)) return candidate;
  NameParts parts = split_name(name);
  // With "photo.jpg" taken, "photo_1.jpg", "photo_2.jpg" and so on are tried in turn; a name
  // without an extension gives "photo_1".
  for (long long n = 1; n <= INT_MAX; ++n) {
    std::string c = parts.stem + "_" + std::to_string(n);
    if (parts.ext) c += "." + *parts.ext;
    candidate = dir / c;
    if (!taken(candidate)) return candidate;
  }
  return dir / std::string(name);  // unreachable in practice; the no-replace move then refuses
}

// Whether something bears `to`, once an empty file there that a killed move or
// import reserved (for `from`, perhaps) is gone.
bool taken_for(const fs::path& from, const fs::path& to) {
  struct stat st{};
  if (::lstat(to.c_str(), &st) != 0) return false;
  // Anything other than an empty regular file counts as taken, as does an empty one when the
  // source is itself empty or not a regular file.
  if (!S_ISREG(st.st_mode) || st.st_size != 0 || !is_nonempty_file(from)) return true;
  remove_dead_import_files(to.parent_path());
  return path_taken(to);
}

std::string join_name(const NameParts& parts) {
  return parts.ext ? parts.stem + "." + *parts.ext : parts.stem;
}

}  // namespace

// Without met_empty, no leftover files are cleared here.
fs::path unique_dest_path(const fs::path& dir, std::string_view name) { return first_free(dir, name, nullptr); }

fs::path unique_dest_path_for(const fs::path& src, const fs::path& dir, std::string_view name) {
  bool met_empty = false;
  fs::path dest = first_free(dir, name, &met_empty);
  // The search runs a second time only when an empty file got in the way, the source has content,
  // and the cleanup actually removed something.
  if (met_empty && is_nonempty_file(src) && remove_dead_import_files(dir) > 0) dest = first_free(dir, name, nullptr);
  return dest;
}

Result<std::vector<std::string>> move_sorted_asset(const std::string& shoot_folder,
                                                   const std::vector<std::string>& files,
                                                   const std::string& target_room) {
  KB_TRY(check_path_text(shoot_folder));
  KB_TRY(check_paths(files));
  // "MISSING_SHOOT" is a bare code rather than a sentence.
  if (!is_dir(shoot_folder)) return Err("MISSING_SHOOT");
  fs::path target = resolve_room_dir(shoot_folder, target_room);
  if (!is_dir(target)) {
    std::error_code ec;
    // A missing room folder is created with any missing parents.
    fs::create_directories(target, ec);
    if (ec) return Err(os_error_text(ec));
  }
  return move_into(files, target, /*keep_if_already_there=*/true);
}

Result<std::vector<std::string>> unsort_asset(const std::vector<std::string>& files, const std::string& target_dir) {
  KB_TRY(check_path_text(target_dir));
  KB_TRY(check_paths(files));
  if (!is_dir(target_dir)) return Err("That Unsorted folder no longer exists.");
  return move_into(files, target_dir, /*keep_if_already_there=*/false);
}

Result<void> rename_asset(const AssetItem& stack, const std::vector<std::string>& new_names) {
  KB_TRY(check_path_text(stack.primary_path));
  KB_TRY(check_paths(stack.all_exposures));
  const fs::path primary(stack.primary_path);
  if (file_name_of(stack.primary_path).empty() || !primary.has_parent_path()) return Err("No parent directory");
  const fs::path folder = primary.parent_path();

  // Every (source, target) pair is worked out and checked before the first rename.
  std::vector<std::pair<fs::path, fs::path>> plan;
  // A video or folder has one name for its primary path; a bracket needs one name per exposure.
  if (stack.asset_type == AssetType::Video || stack.asset_type == AssetType::Folder) {
    if (new_names.empty()) return Err("No new name provided");
    KB_TRY(check_single_name(new_names[0]));
    NameParts parts = split_name(new_names[0]);
    // A new name without an extension keeps the old one: "Kitchen" for "a.mp4" gives
    // "Kitchen.mp4".
    if (!parts.ext) parts.ext = split_name(file_name_of(stack.primary_path)).ext;
    plan.emplace_back(primary, folder / join_name(parts));
  } else {
    if (new_names.size() != stack.all_exposures.size())
      return Err("Number of new names does not match number of exposures.");
    for (std::size_t i = 0; i < new_names.size(); ++i) {
      KB_TRY(check_single_name(new_names[i]));
      NameParts parts = split_name(new_names[i]);
      if (!parts.ext) parts.ext = split_name(file_name_of(stack.all_exposures[i])).ext;
      // Every target sits in the primary path's folder, whichever folder the exposure was in.
      plan.emplace_back(fs::path(stack.all_exposures[i]), folder / join_name(parts));
    }
  }
  std::set<std::string> targets;
  for (const auto& [from, to] : plan) {
    // NAME_MAX is in bytes, so a name in multi-byte UTF-8 hits it with fewer characters.
    if (to.filename().native().size() > NAME_MAX)
      return Err("The name '" + path_to_utf8(to.filename()) + "' is too long: a file name has at most " +
                 std::to_string(NAME_MAX) + " bytes.");
    // Comparing normalised paths catches two names that give the same file.
    if (!targets.insert(to.lexically_normal().native()).second)
      return Err("Two new names give the same file name '" + path_to_utf8(to.filename()) + "'.");
    // A target that is the source itself, such as a rename that only changes case, is not a clash.
    if (path_taken(to) && !same_object(from, to) && taken_for(from, to))
      return Err("A file named '" + path_to_utf8(to.filename()) + "' already exists.");
  }
  // All or nothing: a failed rename puts back the ones done before it.
  std::vector<std::size_t> done;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const auto& [from, to] = plan[i];
    // Unchanged names are skipped and not recorded in done, so the undo does not touch them.
    if (same_path(from, to)) continue;
    if (int err = rename_noting(from, to, is_nonempty_file(from))) {
      std::string text = os_error_text(err);
      // The undo runs in reverse order; each rename that cannot be undone is added to the error
      // text rather than stopping the undo.
      for (auto it = done.rbegin(); it != done.rend(); ++it)
        if (int back = rename_noting(plan[*it].second, plan[*it].first, is_nonempty_file(plan[*it].second)))
          text += "; '" + path_to_utf8(plan[*it].second) + "' could not get its old name back: " + os_error_text(back);
      return Err(text);
    }
    done.push_back(i);
  }
  return Ok();
}

Result<void> delete_asset(const AssetItem& stack) {
  KB_TRY(check_path_text(stack.primary_path));
  KB_TRY(check_paths(stack.all_exposures));
  if (stack.asset_type == AssetType::Folder) {
    const fs::path dir(stack.primary_path);
    // A folder that is already gone counts as deleted.
    if (!is_dir(dir)) return Ok();
    // A whole-tree removal only for a named folder given by its full path.
    if (!dir.is_absolute() || file_name_of(stack.primary_path).empty())
      return Err("Failed to delete directory '" + stack.name + "': not a full path to a folder");
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec) return Err("Failed to delete directory '" + stack.name + "': " + os_error_text(ec));
    return Ok();
  }
  if (!stack.all_exposures.empty()) {
    std::string notes;
    // Every exposure is tried even after a failure; the errors are joined with " | ".
    for (const auto& text : stack.all_exposures) {
      // Missing paths and anything that is not a regular file are passed over.
      if (!is_file(text)) continue;
      if (::unlink(text.c_str()) != 0) {
        if (!notes.empty()) notes += " | ";
        notes += "Failed to delete '" + text + "': " + last_os_error();
      }
    }
    if (!notes.empty()) return Err(notes);
    return Ok();
  }
  // The primary path is used only when the item lists no exposures.
  if (is_file(stack.primary_path) && ::unlink(stack.primary_path.c_str()) != 0)
    return Err("Failed to delete '" + stack.name + "': " + last_os_error());
  return Ok();
}

}  // namespace kestrelbay::sorter
