#pragma once
// The machine's drives for the local pane's quick-access list: the root and the
// volumes mounted under /media, /run/media and /mnt.
#include <string>
#include <string_view>
#include <vector>

namespace kestrelbay::upload {

struct DriveInfo {
  std::string name;  // "Local Disk ({path})"
  std::string path;
};

// From the text of /proc/self/mountinfo: "/" first, then the volumes in path order.
std::vector<DriveInfo> drives_from_mountinfo(std::string_view mountinfo);
// The same from this process's mount table.
std::vector<DriveInfo> local_drives();

}  // namespace kestrelbay::upload
