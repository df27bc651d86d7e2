/*
 * Creates a shoot folder and optional subfolders from a path the page sends. Aerial and video
 * markers are stripped from the end of the last name to learn which subfolders are wanted, the
 * cleaned path is created, and each subfolder is named from the shoot folder's name by
 * derive_subfolder_name. Only a failure to create the shoot folder is reported.
 */
#include "folder_generator/folder_template.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <vector>

#include "common/log.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"

namespace kestrelbay::folder_generator {
namespace {

namespace fs = std::filesystem;

// Takes the markers off the end of the last component only: the user's own
// folder names above the shoot folder keep whatever they hold.
void strip_trailing_markers(std::string& path, bool& aerial, bool& video) {
  // An empty path or one of only slashes has no last name and is left as it is.
  auto end = path.find_last_not_of('/');
  if (end == std::string::npos) return;
  std::string tail = path.substr(end + 1);
  std::string head = path.substr(0, end + 1);
  // Repeats until a pass removes nothing, so both markers come off in either order, repeats too;
  // the trailing slashes kept in tail are put back afterwards.
  for (bool found = true; found;) {
    found = false;
    for (auto [marker, flag] : {std::pair{kAerialMarker, &aerial}, std::pair{kVideoMarker, &video}}) {
      if (head.size() >= marker.size() && head.compare(head.size() - marker.size(), marker.size(), marker) == 0) {
        head.erase(head.size() - marker.size());
        *flag = found = true;
      }
    }
  }
  path = head + tail;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The last component, trailing separators and "." components ignored; none
// when the path ends in ".." or has no name at all.
std::optional<std::string> last_component(const std::string& path) {
  std::vector<std::string> parts;
  std::string cur;
  // The appended slash flushes the final part; empty parts from doubled slashes and "." parts are
  // dropped, so "a//b/./" gives "b" and "a/.." gives none.
  for (char c : path + "/") {
    if (c != '/') {
      cur += c;
      continue;
    }
    if (!cur.empty() && cur != ".") parts.push_back(cur);
    cur.clear();
  }
  if (parts.empty() || parts.back() == "..") return std::nullopt;
  // A last name that is not valid UTF-8 also gives none, and subfolders then get their plain base
  // names.
  if (!is_valid_utf8(parts.back())) return std::nullopt;
  return parts.back();
}

}  // namespace

std::string derive_subfolder_name(std::string_view name, std::string_view base) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    auto cut = name.find('_', start);
    parts.push_back(name.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  std::string b(base);
  if (parts.size() < 3) return b;
  if (!std::all_of(parts[0].begin(), parts[0].end(), [](char c) { return c >= '0' && c <= '9'; })) return b;
  // For "12_job_5_Elm_Rd_final" and base "Extras", the last part is dropped and parts 2 to 4 are
  // joined: "5_Elm_Rd_Extras". If the last part is "ZUVazo" in any case, the two last parts are
  // dropped instead.
  std::size_t end = parts.size() - (iequals(parts.back(), "ZUVazo") ? 2 : 1);
  // At least one part must lie between the second part and the dropped tail; "1_a_b" gives end 2
  // and keeps the base.
  if (end <= 2) return b;
  std::string address;
  for (std::size_t i = 2; i < end; ++i) {
    if (i > 2) address += '_';
    address += parts[i];
  }
  // Empty parts can still join to nothing: "1_a__x" keeps only the empty third part, so the base
  // is used.
  if (address.empty()) return b;
  return address + "_" + b;
}

Result<std::string> generate_folders(const std::string& output_dir, bool include_extras, bool auto_create_aerials,
                                     bool auto_create_videos) {
  native_log("📂", "generate_folders original target: " + output_dir);
  if (output_dir.find('\0') != std::string::npos)
    return Err("Failed to create folder: the path contains a NUL character");
  bool aerial = false;
  bool video = false;
  std::string cleaned = output_dir;
  strip_trailing_markers(cleaned, aerial, video);
  // The name is taken after stripping, so markers never reach subfolder names.
  auto name = last_component(cleaned);

  fs::path shoot(cleaned);
  std::error_code ec;
  fs::create_directories(shoot, ec);
  // A path that exists but is not a directory fails too, whatever create_directories reported.
  if (!ec && !fs::is_directory(shoot)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return Err("Failed to create folder: " + os_error_text(ec));

  auto sub = [&](std::string_view base) {
    std::error_code ignored;
    // Subfolder errors are ignored, so an existing or uncreatable subfolder leaves the result
    // unchanged.
    fs::create_directory(shoot / (name ? derive_subfolder_name(*name, base) : std::string(base)), ignored);
  };
  if (include_extras) sub("Extras");
  // Aerials and Videos need both the page's option and the marker found on the path.
  if (auto_create_aerials && aerial) sub("Aerials");
  if (auto_create_videos && video) sub("Videos");
  // The cleaned path is returned, not the one the page sent, passed through utf8_lossy.
  return utf8_lossy(cleaned);
}

}  // namespace kestrelbay::folder_generator
