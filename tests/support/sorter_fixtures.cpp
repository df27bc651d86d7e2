/*
 * Builds small TIFF byte streams with an IFD0, an optional second IFD and an Exif IFD, wraps them
 * into JPEG bytes, and writes either to disk; it also sets file times and digests whole trees.
 * Writer holds the byte order chosen once per fixture. write_ifd lays out each IFD so that offsets
 * learned later, such as the next IFD or the Exif IFD, can be patched into slots already written.
 */
#include "support/sorter_fixtures.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace kestrelbay::testing {
namespace fs = std::filesystem;
namespace {

struct Writer {
  bool big;
  std::string out;
  void u16(std::uint32_t v) {
    if (big) { out += char(v >> 8); out += char(v); }
    else { out += char(v); out += char(v >> 8); }
  }
  void u32(std::uint32_t v) {
    if (big) { u16(v >> 16); u16(v & 0xFFFF); }
    else { u16(v & 0xFFFF); u16(v >> 16); }
  }
  // Overwrites four existing bytes at `at`, filling in an offset known only after later data was
  // laid out.
  void put_u32_at(std::size_t at, std::uint32_t v) {
    Writer w{big, {}};
    w.u32(v);
    out.replace(at, 4, w.out);
  }
};

struct Field {
  std::uint16_t tag, type;
  std::uint32_t count;
  std::string data;  // already in the file's byte order
};

// Lays out one IFD at the end of `w`, with out-of-line values after it.
// Returns the position of its next-IFD offset.
std::size_t write_ifd(Writer& w, const std::vector<Field>& fields) {
  std::size_t start = w.out.size();
  // Out-of-line data starts after the 2-byte count, 12 bytes per entry and the 4-byte next-IFD
  // offset: for IFD0 with five entries at offset 8 that is 8 + 2 + 60 + 4 = 74.
  std::size_t data_at = start + 2 + fields.size() * 12 + 4;
  w.u16(static_cast<std::uint32_t>(fields.size()));
  std::string tail;
  for (const auto& f : fields) {
    w.u16(f.tag);
    w.u16(f.type);
    w.u32(f.count);
    if (f.data.size() <= 4) {
      std::string v = f.data;
      v.resize(4, '\0');
      w.out += v;
    } else {
      w.u32(static_cast<std::uint32_t>(data_at + tail.size()));
      tail += f.data;
      // A pad byte after an odd length keeps each out-of-line value on an even offset.
      if (tail.size() % 2) tail += '\0';
    }
  }
  std::size_t next_at = w.out.size();
  w.u32(0);
  w.out += tail;
  return next_at;
}

std::string enc32(bool big, std::uint32_t v) {
  Writer w{big, {}};
  w.u32(v);
  return w.out;
}
std::string enc16(bool big, std::uint32_t v) {
  Writer w{big, {}};
  w.u16(v);
  w.u16(0);
  return w.out.substr(0, 2);
}

}  // namespace

std::string tiff_bytes(const StillSpec& spec) {
  bool big = spec.big_endian;
  Writer w{big, big ? std::string("MM\0*", 4) : std::string("II*\0", 4)};
  w.u32(8);
  // IFD0: a few ordinary fields and the Exif pointer, patched below.
  std::vector<Field> ifd0 = {
      {0x0100, 4, 1, enc32(big, 6000)},
      {0x0101, 4, 1, enc32(big, 4000)},
      {0x010F, 2, 8, std::string("Testcam\0", 8)},
      {0x0112, 3, 1, enc16(big, 1)},
      {0x8769, 4, 1, enc32(big, 0)},
  };
  std::size_t ifd0_at = w.out.size();
  std::size_t next0 = write_ifd(w, ifd0);
  // The value slot of the fifth entry: skip the count and four entries, then tag, type and count
  // (8 bytes); with IFD0 at 8 that is 66.
  std::size_t exif_ptr_at = ifd0_at + 2 + 4 * 12 + 8;
  if (spec.with_ifd1) {
    // Links IFD0 to the second IFD at the current end; the Exif IFD is reached only through the
    // pointer, not the chain.
    w.put_u32_at(next0, static_cast<std::uint32_t>(w.out.size()));
    write_ifd(w, {{0x0201, 4, 1, enc32(big, 0)}, {0x0202, 4, 1, enc32(big, 0)}});
  }
  std::vector<Field> exif;
  if (spec.exposure)
    exif.push_back({0x829A, 5, 1, enc32(big, spec.exposure->first) + enc32(big, spec.exposure->second)});
  if (spec.date_time) {
    std::string s = *spec.date_time + '\0';
    exif.push_back({0x9003, 2, static_cast<std::uint32_t>(s.size()), s});
  }
  exif.push_back({0xA002, 4, 1, enc32(big, 6000)});
  w.put_u32_at(exif_ptr_at, static_cast<std::uint32_t>(w.out.size()));
  write_ifd(w, exif);
  return w.out;
}

std::string jpeg_bytes(const StillSpec& spec) {
  std::string tiff = tiff_bytes(spec);
  std::string out("\xFF\xD8", 2);
  out += std::string("\xFF\xE0\x00\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 18);
  // The two length bytes count themselves and the six-byte Exif header as well as the TIFF data.
  std::size_t len = tiff.size() + 8;
  out += "\xFF\xE1";
  out += char(len >> 8);
  out += char(len & 0xFF);
  out += std::string("Exif\0\0", 6);
  out += tiff;
  out += std::string("\xFF\xDA\x00\x02", 4);
  out += std::string(64, '\x55');
  out += "\xFF\xD9";
  return out;
}

void write_raw_still(const fs::path& p, const StillSpec& spec, std::uint64_t size) {
  fs::create_directories(p.parent_path());
  std::string bytes = tiff_bytes(spec);
  {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) std::abort();
  }
  // truncate only grows the file here, leaving a hole after the header; a size not above the
  // header length keeps the file as written.
  if (size > bytes.size() && ::truncate(p.c_str(), static_cast<off_t>(size)) != 0) std::abort();
}

void write_jpeg_still(const fs::path& p, const StillSpec& spec) {
  fs::create_directories(p.parent_path());
  std::string bytes = jpeg_bytes(spec);
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) std::abort();
}

void set_mtime_ms(const fs::path& p, std::int64_t ms) {
  struct timespec t[2];
  t[0].tv_sec = t[1].tv_sec = ms / 1000;
  // For 1700000000123 ms this gives 1700000000 s and 123000000 ns, set as both access and
  // modification time.
  t[0].tv_nsec = t[1].tv_nsec = (ms % 1000) * 1000000;
  if (::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW) != 0) std::abort();
}

TreeSnapshot snapshot_tree(const fs::path& root) {
  TreeSnapshot snap;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    // A symlink to a folder is not descended into; it takes the file branch instead.
    if (it->is_directory() && !it->is_symlink()) {
      snap[rel + "/"] = "";
      continue;
    }
    std::ifstream f(it->path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // FNV-1a over the contents, plus the size: enough to see a changed or lost file.
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : data) h = (h ^ c) * 1099511628211ull;
    snap[rel] = std::to_string(data.size()) + ":" + std::to_string(h);
  }
  return snap;
}

}  // namespace kestrelbay::testing
