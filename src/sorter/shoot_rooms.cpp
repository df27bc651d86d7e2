#include "sorter/shoot_rooms.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "common/os_error.hpp"
#include "common/text.hpp"
#include "sorter/asset_moves.hpp"
#include "sorter/file_ops.hpp"
#include "sorter/folder_scan.hpp"

namespace kestrelbay::sorter {
namespace {

bool is_dir(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The size of a regular file (links not followed); none for anything else.
std::optional<std::uintmax_t> regular_size(const fs::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uintmax_t>(st.st_size);
}

Result<void> ensure_dir(const fs::path& p) {
  if (is_dir(p)) return Ok();
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return Err(os_error_text(ec));
  return Ok();
}

struct RoomRule {
  const char* label;
  bool under_videos;
  const char* suffix;    // nullptr: no search
  const char* fallback;  // nullptr: the shoot folder itself
};

constexpr RoomRule kRules[] = {
    {"Extras", false, "_Extras", "Extras"},   {"Aerials", false, "_Aerials", "Aerials"},
    {"Videos", false, "_Videos", "Videos"},   {"Aerial Videos", true, nullptr, "Aerials"},
    {"Zuvo1", true, nullptr, "zuvo1"},        {"Zuvo2", true, nullptr, "zuvo2"},
    {"Zuvo3", true, nullptr, "zuvo3"},        {"Sun Cover", false, "sunCover", "sunCover"},
    {"Reference", false, "reference", "reference"},
};

fs::path resolve_in(const fs::path& base, const RoomRule& r) {
  if (r.suffix)
    if (auto found = find_existing_folder_with_suffix(base, r.suffix)) return *found;
  return base / r.fallback;
}

// One commit at a time per shoot folder, however the page spells its path: a
// second request for the same files then finds them already in their rooms
// instead of racing the first one's cross-volume copies.
class FolderLocks {
 public:
  std::shared_ptr<std::mutex> of(const std::string& key) {
    std::lock_guard guard(mu_);
    for (auto it = locks_.begin(); it != locks_.end();) it = it->second.expired() ? locks_.erase(it) : std::next(it);
    auto& slot = locks_[key];
    auto lock = slot.lock();
    if (!lock) slot = lock = std::make_shared<std::mutex>();
    return lock;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

FolderLocks& commit_locks() {
  static FolderLocks locks;
  return locks;
}

std::string folder_key(const fs::path& dir) {
  std::error_code ec;
  fs::path canon = fs::canonical(dir, ec);
  if (ec) canon = fs::absolute(dir, ec).lexically_normal();
  auto key = canon.native();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

struct Moved {
  fs::path intended;  // room folder joined with the wanted name
  fs::path actual;    // where the file went (a free name when the wanted one was taken)
};

}  // namespace

std::optional<fs::path> find_existing_folder_with_suffix(const fs::path& dir, std::string_view suffix) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return std::nullopt;
  while (struct dirent* de = ::readdir(d.get())) {
    std::string_view name(de->d_name);
    if (name == "." || name == ".." || !is_valid_utf8(name)) continue;
    if (name.size() < suffix.size() || name.substr(name.size() - suffix.size()) != suffix) continue;
    fs::path p = dir / std::string(name);
    if (is_dir(p)) return p;
  }
  return std::nullopt;
}

fs::path resolve_room_dir(const fs::path& shoot, std::string_view label) {
  for (const auto& r : kRules) {
    if (label != r.label) continue;
    if (r.under_videos) return resolve_room_dir(shoot, "Videos") / r.fallback;
    return resolve_in(shoot, r);
  }
  return shoot;  // "Main" and any label outside the table
}

Result<void> commit_sorted_stacks(const std::vector<AssetItem>& stacks, const std::string& output_folder) {
  // Everything the page sent is checked before the first file moves.
  KB_TRY(check_path_text(output_folder));
  for (const auto& s : stacks) {
    if (s.asset_type == AssetType::Video) KB_TRY(check_single_name(s.name));
    for (const auto& p : s.all_exposures) KB_TRY(check_path_text(p));
  }
  const fs::path out(output_folder);
  KB_TRY(ensure_dir(out));
  const auto folder_lock = commit_locks().of(folder_key(out));
  std::lock_guard one_at_a_time(*folder_lock);

  std::vector<std::pair<std::string, fs::path>> rooms;
  for (const char* label : ROOM_LABELS) rooms.emplace_back(label, resolve_room_dir(out, label));

  std::map<std::string, Moved> moved;
  for (const auto& stack : stacks) {
    fs::path room = out;
    for (const auto& [label, dir] : rooms)
      if (label == stack.room_label) {
        room = dir;
        break;
      }
    KB_TRY(ensure_dir(room));

    for (const auto& src_text : stack.all_exposures) {
      std::string file_name = file_name_of(src_text);
      if (file_name.empty()) continue;
      std::string dest_name = stack.asset_type == AssetType::Video ? stack.name : file_name;
      fs::path intended = room / dest_name;

      if (auto it = moved.find(src_text); it != moved.end()) {
        // Sorted into a second stack: the file already lies at its first destination.
        if (same_path(it->second.intended, intended)) continue;
        // A run that stopped midway made this copy already.
        if (auto have = regular_size(intended); have && have == regular_size(it->second.actual)) continue;
        fs::path copy_to = unique_dest_path_for(it->second.actual, room, dest_name);
        if (auto r = copy_file_noreplace(it->second.actual, copy_to); !r) return Err("Copy failed: " + r.error());
        continue;
      }
      const fs::path src(src_text);
      if (!path_taken(src) && regular_size(intended)) {
        // Gone from the source and in its place: moved by a run that stopped midway.
        moved.emplace(src_text, Moved{intended, intended});
        continue;
      }
      fs::path dest = intended;
      if (same_object(src, intended)) {
        dest = src;  // already where it belongs
      } else {
        if (path_taken(intended)) dest = unique_dest_path_for(src, room, dest_name);
        KB_TRY(move_file(src, dest));
      }
      moved.emplace(src_text, Moved{intended, dest});
    }
  }
  return Ok();
}

Result<std::vector<AssetItem>> scan_sorted_shoot(const std::string& shoot_folder) {
  if (shoot_folder.find('\0') != std::string::npos || !is_dir(shoot_folder)) return Err("MISSING_SHOOT");
  const fs::path shoot(shoot_folder);
  std::vector<fs::path> scanned;
  std::vector<AssetItem> result;
  for (const char* label : ROOM_LABELS) {
    fs::path dir = resolve_room_dir(shoot, label);
    if (!is_dir(dir)) continue;
    bool seen = false;
    for (const auto& s : scanned) seen = seen || same_path(s, dir);
    if (seen) continue;
    scanned.push_back(dir);
    auto items = scan_dir_inner(dir.string());
    if (!items) return Err(items.error());
    for (auto& item : *items) {
      if (item.asset_type == AssetType::Folder) continue;
      item.room_label = label;
      result.push_back(std::move(item));
    }
  }
  return result;
}

}  // namespace kestrelbay::sorter
