#include "sorter/folder_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>

#include "common/os_error.hpp"
#include "common/text.hpp"
#include "sorter/bracket_grouping.hpp"
#include "sorter/exif_reader.hpp"

namespace kestrelbay::sorter {
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Milliseconds since 1970, 0 before it, saturating far in the future.
std::uint64_t to_ms(const struct statx_timestamp& t) {
  if (t.tv_sec < 0) return 0;
  unsigned __int128 ms = static_cast<unsigned __int128>(t.tv_sec) * 1000u + t.tv_nsec / 1000000u;
  return ms > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(ms);
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

MediaKind media_kind(std::string_view name) {
  auto dot = name.rfind('.');
  // A leading dot alone marks a hidden name, not an extension.
  if (dot == std::string_view::npos || dot == 0) return MediaKind::None;
  std::string ext = ascii_lower(name.substr(dot + 1));
  if (!is_valid_utf8(ext)) return MediaKind::None;
  for (const char* v : {"mp4", "mov", "avi", "mkv"})
    if (ext == v) return MediaKind::Video;
  for (const char* s : {"jpg", "jpeg", "arw", "cr2", "cr3", "nef", "dng"})
    if (ext == s) return MediaKind::Still;
  return MediaKind::None;
}

Result<std::vector<AssetItem>> scan_dir_inner(const std::string& folder, std::uint64_t* exif_bytes) {
  struct stat st{};
  if (folder.find('\0') != std::string::npos || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Err("Path is not a valid directory");
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return Err(last_os_error());
  int dfd = ::dirfd(dir.get());
  const std::filesystem::path base(folder);

  std::vector<AssetItem> items;
  std::vector<AssetItem> annotated;
  std::vector<ImageEntry> stills;
  // One read buffer serves every still of the folder.
  auto scratch = std::make_unique<unsigned char[]>(exif::FileSource::kBufferSize);
  while (true) {
    errno = 0;
    struct dirent* de = ::readdir(dir.get());
    if (!de) break;  // end, or an unreadable listing: what was read stands
    std::string_view raw(de->d_name);
    if (raw == "." || raw == "..") continue;
    std::string name = utf8_lossy(raw);
    if (!name.empty() && name[0] == '.') continue;

    // A still the listing calls a plain file is opened first and asked for its
    // times through the open file: one name lookup instead of two.
    constexpr unsigned kMask = STATX_TYPE | STATX_MTIME | STATX_BTIME | STATX_SIZE;
    struct statx own{};
    int still_fd = -1;
    if (de->d_type == DT_REG && media_kind(name) == MediaKind::Still &&
        ascii_lower(name).find("_annotated.") == std::string::npos) {
      still_fd = ::openat(dfd, de->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (still_fd >= 0 && (::statx(still_fd, "", AT_EMPTY_PATH, kMask, &own) != 0 || !S_ISREG(own.stx_mode))) {
        ::close(still_fd);
        still_fd = -1;
      }
    }
    std::optional<exif::FileSource> opened;
    if (still_fd >= 0) opened.emplace(exif::FileSource::adopt(still_fd, own.stx_size, scratch.get()));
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
    std::string path = path_to_utf8(base / std::string(raw));
    if (kind == S_IFDIR) {
      items.push_back(single_file_item(AssetType::Folder, path, name, modified_ms / 1000, created_ms / 1000));
    } else if (kind == S_IFREG) {
      switch (media_kind(name)) {
        case MediaKind::Video:
          items.push_back(single_file_item(AssetType::Video, path, name, modified_ms / 1000, created_ms / 1000));
          break;
        case MediaKind::Still: {
          if (ascii_lower(name).find("_annotated.") != std::string::npos) {
            annotated.push_back(
                single_file_item(AssetType::Bracket, path, name, modified_ms / 1000, created_ms / 1000));
            break;
          }
          // Read through the real (possibly non-UTF-8) name, not its lossy text.
          auto v = opened ? exif::read_still_values(*opened, exif_bytes)
                          : exif::read_still_values(base / std::string(raw), exif_bytes);
          stills.push_back({std::move(path), modified_ms, created_ms, std::move(name), v.exposure, v.time_of_day});
          break;
        }
        case MediaKind::None: break;
      }
    }
  }

  std::stable_sort(stills.begin(), stills.end(),
                   [](const ImageEntry& a, const ImageEntry& b) { return a.name < b.name; });
  for (auto& a : annotated) items.push_back(std::move(a));
  for (auto& b : group_brackets(stills)) items.push_back(std::move(b));
  std::stable_sort(items.begin(), items.end(),
                   [](const AssetItem& a, const AssetItem& b) { return a.timestamp < b.timestamp; });
  return items;
}

}  // namespace kestrelbay::sorter
