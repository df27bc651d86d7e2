#include "sorter/folder_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/fd.hpp"
#include "common/import_names.hpp"
#include "common/leftovers.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "sorter/bracket_grouping.hpp"
#include "sorter/card_import.hpp"
#include "sorter/exif_reader.hpp"
#include "sorter/file_ops.hpp"

namespace kestrelbay::sorter {
namespace {

// Milliseconds since 1970, 0 before it, saturating far in the future.
std::uint64_t to_ms(const struct statx_timestamp& t) {
  if (t.tv_sec < 0) return 0;
  unsigned __int128 ms = static_cast<unsigned __int128>(t.tv_sec) * 1000u + t.tv_nsec / 1000000u;
  return ms > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(ms);
}

// The lower-case extension, empty without one (or when it is not valid UTF-8).
std::string extension_of(std::string_view name) {
  auto dot = name.rfind('.');
  // A leading dot alone marks a hidden name, not an extension.
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext = ascii_lower(name.substr(dot + 1));
  if (!is_valid_utf8(ext)) return {};
  return ext;
}

MediaKind kind_of_extension(std::string_view ext) {
  if (ext.empty()) return MediaKind::None;
  for (const char* v : {"mp4", "mov", "avi", "mkv"})
    if (ext == v) return MediaKind::Video;
  for (const char* s : {"jpg", "jpeg", "arw", "cr2", "cr3", "nef", "dng"})
    if (ext == s) return MediaKind::Still;
  return MediaKind::None;
}

// How far into a still of each extension the metadata reached, so that the next
// one of the same kind is read in one read of about that size: a camera writes
// the same layout into every file of a shoot.
class HeaderReach {
 public:
  std::size_t first_read(std::string_view ext) const {
    for (const auto& [e, n] : seen_)
      if (e == ext) return n;
    return exif::FileSource::kBufferSize;
  }
  void learn(std::string_view ext, std::uint64_t reach) {
    // Some room for a longer maker's text or one more field in the next file.
    std::uint64_t want = (reach + reach / 4 + 511) / 512 * 512;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(want, exif::FileSource::kBufferSize));
    for (auto& [e, have] : seen_)
      if (e == ext) {
        have = std::max(have, n);  // one odd file costs the rest a little, never a second read
        return;
      }
    seen_.emplace_back(std::string(ext), n);
  }

 private:
  std::vector<std::pair<std::string, std::size_t>> seen_;
};

}  // namespace

MediaKind media_kind(std::string_view name) { return kind_of_extension(extension_of(name)); }

Result<std::vector<AssetItem>> scan_dir_inner(const std::string& folder, std::uint64_t* exif_bytes) {
  struct stat st{};
  if (folder.find('\0') != std::string::npos || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Err("Path is not a valid directory");
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return Err(last_os_error());
  int dfd = ::dirfd(dir.get());
  const std::filesystem::path base(folder);

  // Every entry's path is this prefix and its name ("/" ends any lossy run before it).
  const std::string prefix = path_to_utf8(base / "");

  std::vector<AssetItem> items;
  std::vector<AssetItem> annotated;
  std::vector<ImageEntry> stills;
  // Room for about as many stills as the listing's size suggests, so that the
  // list is not moved and moved again while it grows.
  stills.reserve(static_cast<std::size_t>(std::clamp<off_t>(st.st_size / 24, 16, 1 << 16)));
  // One read buffer serves every still of the folder.
  auto scratch = std::make_unique<unsigned char[]>(exif::FileSource::kBufferSize);
  HeaderReach reach;
  // An import's or a copy's files in the folder: those of one that was killed go once it is read.
  bool import_files_seen = false, copy_parts_seen = false;
  std::vector<std::string> import_locks;
  while (true) {
    errno = 0;
    struct dirent* de = ::readdir(dir.get());
    if (!de) break;  // end, or an unreadable listing: what was read stands
    std::string_view raw(de->d_name);
    if (raw == "." || raw == "..") continue;
    if (auto own = parse_import_name(raw)) {
      import_files_seen = true;
      if (own->lock) import_locks.emplace_back(raw);
      continue;
    }
    if (!copy_parts_seen && is_copy_part_name(raw)) copy_parts_seen = true;
    std::string name = utf8_lossy(raw);
    if (!name.empty() && name[0] == '.') continue;
    const std::string ext = extension_of(name);
    const MediaKind media = kind_of_extension(ext);
    const bool is_annotated =
        media == MediaKind::Still && ascii_lower(name).find("_annotated.") != std::string::npos;

    // A still the listing calls a plain file is opened first and asked for its
    // times through the open file: one name lookup instead of two.
    constexpr unsigned kMask = STATX_TYPE | STATX_MTIME | STATX_BTIME | STATX_SIZE;
    struct statx own{};
    int still_fd = -1;
    if (de->d_type == DT_REG && media == MediaKind::Still && !is_annotated) {
      still_fd = ::openat(dfd, de->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (still_fd >= 0 && (::statx(still_fd, "", AT_EMPTY_PATH, kMask, &own) != 0 || !S_ISREG(own.stx_mode))) {
        ::close(still_fd);
        still_fd = -1;
      }
    }
    std::optional<exif::FileSource> opened;
    if (still_fd >= 0)
      opened.emplace(exif::FileSource::adopt(still_fd, own.stx_size, scratch.get(), reach.first_read(ext)));
    // The entry's own times, as a listing gives them (a link's, not its target's).
    else if (::statx(dfd, de->d_name, AT_SYMLINK_NOFOLLOW, kMask, &own) != 0)
      continue;
    std::uint64_t modified_ms = to_ms(own.stx_mtime);
    std::uint64_t created_ms = (own.stx_mask & STATX_BTIME) ? to_ms(own.stx_btime) : 0;

    mode_t kind = own.stx_mode & S_IFMT;
    if (kind == S_IFLNK) {
      struct stat target{};
      if (::fstatat(dfd, de->d_name, &target, 0) != 0) continue;
      kind = target.st_mode & S_IFMT;
    }
    if (kind != S_IFDIR && (kind != S_IFREG || media == MediaKind::None)) continue;
    // The path before the name moves on (an argument list has no order).
    std::string path = prefix + name;
    if (kind == S_IFDIR) {
      items.push_back(single_file_item(AssetType::Folder, std::move(path), std::move(name), modified_ms / 1000,
                                       created_ms / 1000));
    } else if (kind == S_IFREG) {
      switch (media) {
        case MediaKind::Video:
          items.push_back(single_file_item(AssetType::Video, std::move(path), std::move(name), modified_ms / 1000,
                                           created_ms / 1000));
          break;
        case MediaKind::Still: {
          if (is_annotated) {
            annotated.push_back(single_file_item(AssetType::Bracket, std::move(path), std::move(name),
                                                 modified_ms / 1000, created_ms / 1000));
            break;
          }
          exif::StillValues v;
          if (opened) {
            v = exif::read_still_values(*opened, exif_bytes);
            reach.learn(ext, opened->reach());
          } else {
            // Read through the real (possibly non-UTF-8) name, not its lossy text.
            v = exif::read_still_values(base / std::string(raw), exif_bytes);
          }
          stills.push_back({std::move(path), modified_ms, created_ms, std::move(name), v.exposure, v.time_of_day});
          break;
        }
        case MediaKind::None: break;
      }
    }
  }

  // Empty names an import reserved and has not filled yet are not media.
  if (!import_locks.empty()) {
    std::unordered_set<std::string> reserved;
    for (const auto& r : import_reservations(base, import_locks)) reserved.insert(utf8_lossy(r));
    if (!reserved.empty()) {
      std::erase_if(items,
                    [&](const AssetItem& a) { return a.asset_type != AssetType::Folder && reserved.count(a.name); });
      std::erase_if(annotated, [&](const AssetItem& a) { return reserved.count(a.name) > 0; });
      std::erase_if(stills, [&](const ImageEntry& e) { return reserved.count(e.name) > 0; });
    }
  }
  if (import_files_seen) remove_dead_import_files(base);
  if (copy_parts_seen) remove_dead_copy_parts(base);
  auto brackets = group_by_name(std::move(stills));
  items.reserve(items.size() + annotated.size() + brackets.size());
  for (auto& a : annotated) items.push_back(std::move(a));
  for (auto& b : brackets) items.push_back(std::move(b));
  std::stable_sort(items.begin(), items.end(),
                   [](const AssetItem& a, const AssetItem& b) { return a.timestamp < b.timestamp; });
  return items;
}

}  // namespace kestrelbay::sorter
