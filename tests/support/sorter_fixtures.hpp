#pragma once
// Media fixtures for the sorter suites: TIFF-shaped raws and JPEGs with the
// EXIF fields the scan reads, written at test time; file times; tree snapshots.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace kestrelbay::testing {

// The instant (ms since 1970) the suites' file times count from.
inline constexpr std::int64_t kBase = 1700000000000;

struct StillSpec {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> exposure;  // ExposureTime num/den
  std::optional<std::string> date_time;                              // DateTimeOriginal text
  bool big_endian = false;
  bool with_ifd1 = true;  // a thumbnail IFD in the chain, as cameras write
};

// A TIFF structure: header, IFD0 (with an Exif pointer), IFD1, the Exif IFD.
std::string tiff_bytes(const StillSpec& spec);
// SOI, APP0, APP1 "Exif" holding tiff_bytes, a token scan and EOI.
std::string jpeg_bytes(const StillSpec& spec);

// Writes a raw-shaped file (tiff_bytes, then a sparse tail up to `size` bytes).
void write_raw_still(const std::filesystem::path& p, const StillSpec& spec, std::uint64_t size = 0);
void write_jpeg_still(const std::filesystem::path& p, const StillSpec& spec);

// Sets the modification (and access) time, in milliseconds since 1970.
void set_mtime_ms(const std::filesystem::path& p, std::int64_t ms);

// Every file under `root` (relative path → content digest); folders end in "/".
using TreeSnapshot = std::map<std::string, std::string>;
TreeSnapshot snapshot_tree(const std::filesystem::path& root);

}  // namespace kestrelbay::testing
