#pragma once
// A real exFAT drive image mounted through FUSE, as external drives often
// are: no no-replace renames, no hard links. Needs root, /dev/fuse, a loop
// device, exfatprogs and exfat-fuse; `why` says why not where it cannot be had.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_app.hpp"

namespace kestrelbay::testing {

struct FuseExfatDrive {
  TempDir dir;
  std::filesystem::path mount = dir / "mnt";
  std::string why, loop;
  bool mounted = false;

  static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

  FuseExfatDrive() {
    if (::geteuid() != 0) {
      why = "mounting a drive image needs root";
      return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      why = "no /dev/fuse here";
      return;
    }
    if (!run("command -v mkfs.exfat") || !run("command -v mount.exfat-fuse")) {
      why = "mkfs.exfat or mount.exfat-fuse is missing (exfatprogs, exfat-fuse)";
      return;
    }
    const std::filesystem::path image = dir / "drive.img";
    std::filesystem::create_directories(mount);
    if (!run("truncate -s 256M '" + image.string() + "' && mkfs.exfat '" + image.string() + "'")) {
      why = "mkfs.exfat failed";
      return;
    }
    // As root the driver wants a block device: the image goes behind a loop device.
    std::string out;
    if (FILE* p = ::popen(("losetup -f --show '" + image.string() + "' 2>/dev/null").c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      ::pclose(p);
    }
    loop = out.substr(0, out.find('\n'));
    if (loop.rfind("/dev/loop", 0) != 0) {
      loop.clear();
      why = "no loop device could be had here";
      return;
    }
    mounted = run("mount.exfat-fuse '" + loop + "' '" + mount.string() + "'");
    if (!mounted) why = "mount.exfat-fuse could not mount the image here";
  }
  ~FuseExfatDrive() {
    if (mounted) run("umount '" + mount.string() + "' || fusermount3 -u '" + mount.string() + "'");
    if (!loop.empty()) run("losetup -d '" + loop + "'");
  }
};

}  // namespace kestrelbay::testing
