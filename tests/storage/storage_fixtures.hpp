#pragma once
// Folder-tree fixtures for the storage suites: a temp folder on a second file
// system, file times, and a fingerprint of a whole tree to prove it untouched.
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/json.hpp"

namespace kestrelbay::testing {

// The trash's own files as they stand on disk: the suites pin these names
// rather than take them from the code under test.
inline constexpr const char* kManifest = ".kestrelbay-trash.json";
inline constexpr const char* kJournal = ".kestrelbay-trash.journal";

// A fresh folder under /dev/shm (another file system than the temp folder).
class ShmDir {
 public:
  ShmDir();
  ~ShmDir();
  ShmDir(const ShmDir&) = delete;
  ShmDir& operator=(const ShmDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets the modification time of the entry itself (a link is not followed).
void set_mtime(const std::filesystem::path& p, std::uint64_t secs);
std::uint64_t now();

// Every entry below `root` with its kind, mode, size, mtime, link target and
// content bytes; links are never followed. Equal fingerprints: nothing changed.
std::string fingerprint(const std::filesystem::path& root);

// Names directly inside a folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir);

}  // namespace kestrelbay::testing
