/*
 * Decides whether a path names one of the folders that must never be emptied or used as the Trash.
 * protected_list assembles fixed system paths, the per-user media parents and the home-based
 * folders from the environment lookup. is_protected compares the path with each entry, first by
 * components and then by canonical forms. Matching is exact, so a folder inside a protected one
 * does not match.
 */
#include "storage/protected_folders.hpp"

#include <string>

namespace kestrelbay::storage {
namespace fs = std::filesystem;

namespace {

// Components with empty ones (doubled or trailing separators) and "." dropped.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  const std::string& s = p.native();
  if (!s.empty() && s[0] == '/') out.emplace_back("/");
  size_t i = 0;
  // Uses <= so the segment after the last separator is read too; "/a//b/" gives "/", "a", "b".
  while (i <= s.size()) {
    size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string part = s.substr(i, j - i);
    if (!part.empty() && part != ".") out.push_back(std::move(part));
    i = j + 1;
  }
  return out;
}

bool has_plain_component(const fs::path& p) {
  for (const auto& c : components(p))
    if (c != "/" && c != "..") return true;
  return false;
}

}  // namespace

std::vector<fs::path> protected_list(const platform::EnvLookup& env) {
  std::vector<fs::path> list;
  for (const char* p : {"/bin", "/boot", "/dev", "/etc", "/home", "/lib", "/lib32", "/lib64",
                        "/libx32", "/lost+found", "/media", "/mnt", "/opt", "/proc", "/root",
                        "/run", "/run/media", "/run/user", "/sbin", "/snap", "/srv", "/sys",
                        "/tmp", "/usr", "/usr/bin", "/usr/lib", "/usr/local", "/usr/sbin",
                        "/usr/share", "/var", "/var/tmp"})
    list.emplace_back(p);
  // Where desktops mount cards: the per-user parent, never a card's own root.
  for (const char* var : {"USER", "LOGNAME"}) {
    auto user = env(var);
    // A user name with a separator is skipped, so each added path stays exactly one level below
    // its media parent.
    if (!user || user->empty() || user->find('/') != std::string::npos) continue;
    list.push_back(fs::path("/media") / *user);
    list.push_back(fs::path("/run/media") / *user);
  }
  if (auto home = platform::home_dir(env)) {
    list.push_back(*home);
    for (auto& p : platform::xdg_user_dirs(env)) list.push_back(std::move(p));
    for (auto& p : platform::xdg_base_dirs(env)) list.push_back(std::move(p));
  }
  return list;
}

bool is_protected(const fs::path& path, const platform::EnvLookup& env) {
  if (!has_plain_component(path)) return true;
  const auto mine = components(path);
  std::error_code ec;
  std::optional<fs::path> resolved;
  bool resolve_tried = false;
  for (const auto& entry : protected_list(env)) {
    if (components(entry) == mine) return true;
    // The given path is canonicalised once, lazily; if that fails, only component equality can
    // match.
    if (!resolve_tried) {
      resolve_tried = true;
      auto c = fs::canonical(path, ec);
      if (!ec) resolved = c;
    }
    if (!resolved) continue;
    // An entry that cannot be canonicalised is skipped alone; the loop goes on with the next.
    auto other = fs::canonical(entry, ec);
    if (!ec && other == *resolved) return true;
  }
  return false;
}

}  // namespace kestrelbay::storage
