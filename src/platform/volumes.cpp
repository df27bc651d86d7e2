/*
 * Reports the size and free space of the file system under a path through statvfs, and names its
 * device as major:minor text through stat.
 */
#include "platform/volumes.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <limits>

namespace kestrelbay::platform {

namespace {
// Saturates instead of wrapping: 2^60 blocks of 32 bytes gives the uint64 maximum.
std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
    return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}
}  // namespace

VolumeSpace volume_space(const std::filesystem::path& path) {
  struct statvfs vfs {};
  if (path.empty() || ::statvfs(path.c_str(), &vfs) != 0) return {};
  // Block counts are in fragment-size units; block size is used only when the fragment size reads
  // zero.
  const std::uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  return {mul_sat(vfs.f_blocks, unit), mul_sat(vfs.f_bavail, unit)};
}

std::string volume_id(const std::filesystem::path& path) {
  if (!path.is_absolute()) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
}

}  // namespace kestrelbay::platform
