/*
 * Implements the storage test helpers: a throwaway folder on /dev/shm, exact file times, a
 * whole-tree fingerprint and sorted listings. ShmDir makes its folder in the constructor and
 * removes it with everything inside in the destructor. fingerprint lets a test prove a command
 * changed nothing, by comparing the strings taken before and after.
 */
#include "storage/storage_fixtures.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "support/test_app.hpp"

namespace kestrelbay::testing {
namespace fs = std::filesystem;

ShmDir::ShmDir() {
  std::string tmpl = "/dev/shm/kb-storage-XXXXXX";
  // mkdtemp replaces the X characters in place; if no folder can be made, the whole run stops.
  if (!::mkdtemp(tmpl.data())) std::abort();
  path_ = tmpl;
}

ShmDir::~ShmDir() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing when removal fails.
  fs::remove_all(path_, ec);
}

void set_mtime(const fs::path& p, std::uint64_t secs) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(secs);
  times[0].tv_nsec = 0;
  // Entry 0 is the access time and entry 1 the modification time; both get the same whole second.
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) std::abort();
}

std::uint64_t now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

std::string fingerprint(const fs::path& root) {
  std::vector<std::string> lines;
  // The recursive iterator does not enter linked folders by default, so a link shows up as a
  // single entry.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    // st starts zeroed, so an entry that lstat cannot read shows zeros instead of leftover values.
    struct stat st {};
    ::lstat(p.c_str(), &st);
    // Nanoseconds are included, so a change within the same second still alters the fingerprint.
    std::string line = fs::relative(p, root).native() + " mode=" + std::to_string(st.st_mode) +
                       " size=" + std::to_string(st.st_size) + " mtime=" + std::to_string(st.st_mtim.tv_sec) +
                       "." + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISLNK(st.st_mode)) line += " -> " + fs::read_symlink(p).native();
    else if (S_ISREG(st.st_mode)) line += " data=" + read_file(p);
    lines.push_back(std::move(line));
  }
  // Sorting removes the iteration order from the result, so only content differences make two
  // fingerprints differ.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().native());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kestrelbay::testing
