/*
 * Builds the local pane's drive list from the mount table text. Each line is cut to its fifth
 * space-separated field, the mount point, which is unescaped and kept only when it lies strictly
 * below /media, /run/media or /mnt. A std::set drops duplicate mounts and sorts them, and the root
 * entry always comes first. local_drives reads this process's own mount table and hands the text
 * to the parser.
 */
#include "upload/local_drives.hpp"

#include "platform/drives.hpp"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace kestrelbay::upload {

namespace {

// True only for a path strictly inside base: "/mnt/usb" is under "/mnt", but "/mnt" itself and
// "/mntx" are not.
bool under(const std::string& path, std::string_view base) {
  return path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/';
}

DriveInfo drive(const std::string& path) { return DriveInfo{"Local Disk (" + path + ")", path}; }

}  // namespace

std::vector<DriveInfo> drives_from_mountinfo(std::string_view text) {
  std::set<std::string> volumes;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // id parent major:minor root mount-point ...
    std::size_t pos = 0;
    std::string_view field;
    for (int i = 0; i < 5; ++i) {
      while (pos < line.size() && line[pos] == ' ') ++pos;
      auto end = line.find(' ', pos);
      if (end == std::string_view::npos) end = line.size();
      field = line.substr(pos, end - pos);
      pos = end;
    }
    if (field.empty()) continue;
    std::string mount = platform::unescape_mount_field(field);
    // A mount point whose unescaped form contains a newline is skipped.
    if (mount.find('\n') != std::string::npos) continue;
    if (under(mount, "/media") || under(mount, "/run/media") || under(mount, "/mnt")) volumes.insert(mount);
  }
  std::vector<DriveInfo> out{drive("/")};
  for (const auto& v : volumes) out.push_back(drive(v));
  return out;
}

std::vector<DriveInfo> local_drives() {
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream ss;
  ss << in.rdbuf();
  return drives_from_mountinfo(ss.str());
}

}  // namespace kestrelbay::upload
