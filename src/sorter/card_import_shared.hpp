/*
 * Small helpers for the card import's folder work. open_dir_nofollow opens a folder without
 * following a final symlink and wraps it as a DIR handle; could_not builds error text; joined and
 * numbered build names as plain strings.
 */
#pragma once
// Small helpers the parts of the card import share (card_import*.cpp).
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/fd.hpp"
#include "common/text.hpp"
#include "sorter/file_ops.hpp"

namespace kestrelbay::sorter::importing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline bool is_dot_or_dotdot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

// On failure `err` takes errno and a null handle is returned. O_NOFOLLOW makes a symlink as the
// last component fail. If fdopendir fails, the descriptor is closed here, because only a
// successful fdopendir takes it over.
inline DirPtr open_dir_nofollow(const fs::path& p, int& err) {
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return nullptr;
  }
  DIR* d = ::fdopendir(fd);
  if (!d) {
    err = errno;
    ::close(fd);
  }
  return DirPtr(d);
}

inline std::string could_not(const char* what, const fs::path& p, const std::string& text) {
  return "Could not " + std::string(what) + " " + path_to_utf8(p) + ": " + text;
}

// Paths joined as text: an fs::path splits itself into its parts, a cost per file.
inline std::string joined(const std::string& dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out += dir;
  // An empty dir gives the bare name, and a dir already ending in '/' gets no second one:
  // joined("a/", "b") is "a/b".
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// The number goes between stem and extension: if split_name gives stem "IMG" and ext "JPG", n = 2
// gives "IMG_2.JPG"; with no ext it gives "IMG_2".
inline std::string numbered(const std::string& name, int n) {
  auto parts = split_name(name);
  std::string out = parts.stem + "_" + std::to_string(n);
  if (parts.ext) out += "." + *parts.ext;
  return out;
}

}  // namespace kestrelbay::sorter::importing
