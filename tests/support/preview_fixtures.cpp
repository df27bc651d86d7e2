/*
 * Builds test media in memory as byte strings. The TIFF-shaped fixtures (raw_with_directories,
 * make_dng and the metadata inside make_cr3) describe each directory as TagSpec entries and hand
 * them to build_tiff. build_tiff lays out every offset in a first pass and writes in a second,
 * resolving references to blobs and to other IFDs by index. JPEGs go through libjpeg-turbo's
 * compress and decompress calls, the CR3 shape is nested boxes from box(), and FakeFfmpeg's script
 * records calls into files that calls() reads back.
 */
#include "support/preview_fixtures.hpp"

#include <sys/stat.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <glib.h>

namespace kestrelbay::testing {
namespace fs = std::filesystem;
namespace {

// le16(0x1234) gives the bytes 34 12 and be16(0x1234) gives 12 34. Each encoder keeps only the low
// bytes its width holds.
std::string le16(std::uint32_t v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
std::string be32(std::uint32_t v) { return {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)}; }
std::string be64(std::uint64_t v) { return be32(std::uint32_t(v >> 32)) + be32(std::uint32_t(v)); }
std::string be16(std::uint32_t v) { return {char((v >> 8) & 0xFF), char(v & 0xFF)}; }

// TIFF field type codes, as written into each entry's type field.
enum : std::uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kSRational = 10 };

// One directory entry. When blob or ifd is set, build_tiff overwrites data with that target's file
// offset, so data only needs the right size before then.
struct TagSpec {
  std::uint16_t tag, type;
  std::uint32_t count;
  std::string data;  // little-endian values
  int blob = -1;     // the value is the offset of this blob
  int ifd = -1;      // the value is the offset of this IFD
};

// Each helper sets count to the number of values, not bytes. asciitag counts the NUL it appends,
// so "Canon" gives count 6.
TagSpec u16tag(std::uint16_t tag, std::vector<std::uint32_t> v) {
  std::string d;
  for (auto x : v) d += le16(x);
  return {tag, kShort, std::uint32_t(v.size()), d};
}
TagSpec u32tag(std::uint16_t tag, std::vector<std::uint32_t> v) {
  std::string d;
  for (auto x : v) d += le32(x);
  return {tag, kLong, std::uint32_t(v.size()), d};
}
TagSpec bytetag(std::uint16_t tag, std::vector<std::uint8_t> v) {
  return {tag, kByte, std::uint32_t(v.size()), std::string(v.begin(), v.end())};
}
TagSpec asciitag(std::uint16_t tag, const std::string& s) {
  return {tag, kAscii, std::uint32_t(s.size() + 1), s + '\0'};
}
TagSpec rattag(std::uint16_t tag, std::uint16_t type, std::vector<std::pair<std::int64_t, std::uint32_t>> v) {
  std::string d;
  for (auto [n, den] : v) d += le32(std::uint32_t(n)) + le32(den);
  return {tag, type, std::uint32_t(v.size()), d};
}

// Header, the IFDs in order (the first `chained` linked as the main chain),
// each followed by its out-of-line values, then the blobs.
std::string build_tiff(std::vector<std::vector<TagSpec>> ifds, std::size_t chained,
                       const std::vector<std::string>& blobs) {
  // Every out-of-line value and every blob is padded to an even length, so each starts on an even
  // offset: padded(5) is 6.
  auto padded = [](std::size_t n) { return n + (n & 1); };
  std::vector<std::size_t> ifd_at(ifds.size());
  std::size_t pos = 8;
  for (std::size_t i = 0; i < ifds.size(); ++i) {
    // Entries are sorted by tag before layout, so both passes see the same order and each
    // directory is ascending, as TIFF readers expect.
    std::sort(ifds[i].begin(), ifds[i].end(), [](auto& a, auto& b) { return a.tag < b.tag; });
    ifd_at[i] = pos;
    // Each IFD takes 2 bytes of count, 12 per entry and 4 for the next-IFD offset, followed by its
    // values wider than 4 bytes. Three inline entries at offset 8 end at 8+2+36+4 = 50, where the
    // next IFD or the first blob begins.
    pos += 2 + ifds[i].size() * 12 + 4;
    for (auto& t : ifds[i])
      if (t.data.size() > 4) pos += padded(t.data.size());
  }
  // Blobs follow all the IFDs in the order given, which is why tags refer to them by index.
  std::vector<std::size_t> blob_at(blobs.size());
  for (std::size_t b = 0; b < blobs.size(); ++b) {
    blob_at[b] = pos;
    pos += padded(blobs[b].size());
  }
  // Little-endian byte order mark, the magic 42, and IFD0 at offset 8, the position the layout
  // pass assumed.
  std::string out = "II*" + std::string(1, '\0') + le32(8);
  for (std::size_t i = 0; i < ifds.size(); ++i) {
    std::string tail;
    std::size_t data_at = ifd_at[i] + 2 + ifds[i].size() * 12 + 4;
    out += le16(std::uint32_t(ifds[i].size()));
    for (auto& t : ifds[i]) {
      // Offsets are filled in only here, once every position is known. The u32tag value 0 already
      // made data 4 bytes, so the layout pass counted these entries as inline.
      if (t.blob >= 0) t.data = le32(std::uint32_t(blob_at[t.blob]));
      if (t.ifd >= 0) t.data = le32(std::uint32_t(ifd_at[t.ifd]));
      out += le16(t.tag) + le16(t.type) + le32(t.count);
      // Values of up to 4 bytes sit in the entry itself, zero-padded. Longer values go after the
      // IFD, and the entry holds their offset.
      if (t.data.size() <= 4) {
        std::string v = t.data;
        v.resize(4, '\0');
        out += v;
      } else {
        out += le32(std::uint32_t(data_at + tail.size()));
        tail += t.data;
        if (tail.size() & 1) tail += '\0';
      }
    }
    // Only the first `chained` IFDs link onward. The last of them, and every IFD after them, end
    // with 0, so those later IFDs are reached only through a pointer tag.
    out += le32(i + 1 < chained ? std::uint32_t(ifd_at[i + 1]) : 0);
    out += tail;
  }
  for (const auto& b : blobs) {
    out += b;
    if (b.size() & 1) out += '\0';
  }
  return out;
}

// The big-endian size includes the header: a 10-byte payload gives 18. With `large`, the size
// field is 1 and a 64-bit size of 26 follows the type.
std::string box(const std::string& type, const std::string& payload, bool large = false) {
  if (large) return be32(1) + type + be64(16 + payload.size()) + payload;
  return be32(std::uint32_t(8 + payload.size())) + type + payload;
}
std::string uuid_box(const unsigned char (&uuid)[16], const std::string& payload) {
  return box("uuid", std::string(reinterpret_cast<const char*>(uuid), 16) + payload);
}

void put_file(const fs::path& p, const std::string& bytes) { write_file(p, bytes); }

}  // namespace

std::string make_jpeg(int w, int h, std::size_t pad_to, int quality) {
  std::vector<unsigned char> px(std::size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &px[(std::size_t(y) * w + x) * 3];
      // The w > 1 and h > 1 guards keep one-pixel images from dividing by zero. With w = 256, x =
      // 255 maps to 255.
      p[0] = static_cast<unsigned char>(w > 1 ? x * 255 / (w - 1) : 0);
      p[1] = static_cast<unsigned char>(h > 1 ? y * 255 / (h - 1) : 0);
      p[2] = 128;
    }
  tjhandle tj = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // Any compression failure aborts the test process instead of returning a partial JPEG.
  if (tjCompress2(tj, px.data(), w, w * 3, h, TJPF_RGB, &buf, &size, TJSAMP_420, quality, 0) != 0) std::abort();
  std::string out(reinterpret_cast<char*>(buf), size);
  tjFree(buf);
  tjDestroy(tj);
  // Comment segments right after SOI, up to 65533 bytes each.
  std::string pad;
  // Each comment segment costs 4 bytes of marker and length plus n filler bytes. With out at 1000
  // and pad_to at 1010, one segment with n = 6 brings the size to exactly 1010. When pad_to is
  // below out.size()+4, nothing is added.
  while (out.size() + pad.size() + 4 <= pad_to) {
    std::size_t n = std::min<std::size_t>(65533, pad_to - out.size() - pad.size() - 4);
    pad += "\xFF\xFE" + be16(std::uint32_t(n + 2)) + std::string(n, 'k');
  }
  // The segments are inserted between SOI, the first two bytes, and the rest of the stream.
  return out.substr(0, 2) + pad + out.substr(2);
}

std::string make_flat_jpeg(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<unsigned char> px(std::size_t(w) * h * 3);
  for (std::size_t i = 0; i < px.size(); i += 3) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
  }
  tjhandle tj = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // 4:4:4 sampling at quality 95 keeps chroma at full resolution, so decoded pixels stay near the
  // colour given.
  if (tjCompress2(tj, px.data(), w, w * 3, h, TJPF_RGB, &buf, &size, TJSAMP_444, 95, 0) != 0) std::abort();
  std::string out(reinterpret_cast<char*>(buf), size);
  tjFree(buf);
  tjDestroy(tj);
  return out;
}

std::optional<DecodedJpeg> decode_jpeg_bytes(const std::string& bytes) {
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, ss = 0, cs = 0;
  auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
  std::optional<DecodedJpeg> out;
  // The header supplies the size to allocate. A failure there or in decoding yields nullopt, and
  // the handle is destroyed on every path.
  if (tjDecompressHeader3(tj, src, bytes.size(), &w, &h, &ss, &cs) == 0) {
    DecodedJpeg d;
    d.width = w;
    d.height = h;
    d.rgb.resize(std::size_t(w) * h * 3);
    if (tjDecompress2(tj, src, bytes.size(), d.rgb.data(), w, w * 3, h, TJPF_RGB, 0) == 0) out = std::move(d);
  }
  tjDestroy(tj);
  return out;
}

std::optional<std::string> jpeg_of_data_uri(const std::string& uri) {
  const std::string prefix = "data:image/jpeg;base64,";
  if (uri.rfind(prefix, 0) != 0) return std::nullopt;
  std::string b64 = uri.substr(prefix.size());
  // Any character outside the standard base64 alphabet and '=', whitespace included, yields
  // nullopt. An empty payload decodes to an empty string.
  if (b64.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") != std::string::npos)
    return std::nullopt;
  gsize len = 0;
  guchar* raw = g_base64_decode(b64.c_str(), &len);
  std::string out(reinterpret_cast<char*>(raw), len);
  g_free(raw);
  return out;
}

std::string raw_with_directories(const std::vector<RawDirectory>& dirs) {
  std::vector<std::vector<TagSpec>> ifds;
  std::vector<std::string> blobs;
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    // Every directory claims 160 by 120, whatever its data holds. Its first tag is 0 in IFD0 and 1
    // in each later directory.
    std::vector<TagSpec> tags = {u32tag(0x00FE, {i == 0 ? 0u : 1u}), u32tag(0x0100, {160}), u32tag(0x0101, {120})};
    auto pair = [&](std::uint16_t off_tag, std::uint16_t len_tag, const std::string& data) {
      blobs.push_back(data);
      TagSpec off = u32tag(off_tag, {0});
      off.blob = int(blobs.size() - 1);
      tags.push_back(off);
      // The length is written as SHORT only when short_offsets is asked for and the size fits in
      // 16 bits. 65536 bytes or more always gets LONG.
      if (dirs[i].short_offsets && data.size() < 65536) tags.push_back(u16tag(len_tag, {std::uint32_t(data.size())}));
      else tags.push_back(u32tag(len_tag, {std::uint32_t(data.size())}));
    };
    if (dirs[i].interchange) pair(0x0201, 0x0202, *dirs[i].interchange);
    if (dirs[i].strip) pair(0x0111, 0x0117, *dirs[i].strip);
    if (i == 0) tags.push_back(asciitag(0x010F, "Testcam"));
    ifds.push_back(std::move(tags));
  }
  // With no directories, an IFD0 holding only the maker string is made, so there is still a
  // directory to carry the Exif pointer.
  if (ifds.empty()) ifds.push_back({asciitag(0x010F, "Testcam")});
  // Counted before the Exif directory is appended, so that directory stays out of the main chain
  // and is reached only through the pointer tag in IFD0.
  std::size_t chained = ifds.size();
  // The Exif directory, pointed at from IFD0.
  TagSpec exif_ptr = u32tag(0x8769, {0});
  exif_ptr.ifd = int(ifds.size());
  ifds[0].push_back(exif_ptr);
  ifds.push_back({rattag(0x829A, kRational, {{1, 100}}), asciitag(0x9003, "2024:03:04 10:11:12")});
  return build_tiff(std::move(ifds), chained, blobs);
}

std::string make_dng(int w, int h, bool monochrome, std::optional<std::string> embedded) {
  std::string pixels;
  pixels.reserve(std::size_t(w) * h * 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint32_t v;
      if (monochrome) {
        // A horizontal ramp from 2000 to 62000: with w = 101, x = 100 gives 2000 + 100*60000/100 =
        // 62000. max(1, w - 1) keeps w = 1 from dividing by zero.
        v = 2000 + std::uint32_t(x) * 60000 / std::max(1, w - 1);
      } else {
        // RGGB: (0,0) red, (1,1) blue, the rest green.
        bool red = (y % 2 == 0) && (x % 2 == 0), blue = (y % 2 == 1) && (x % 2 == 1);
        // The band covers the rows strictly between 2/5 and 3/5 of the height. For h = 100 that is
        // rows 41 to 59, where green sites hold 50000 and red and blue sites 3000.
        bool left = x < w / 2, band = y > h * 2 / 5 && y < h * 3 / 5;
        if (band) v = red || blue ? 3000 : 50000;
        else if (red) v = left ? 60000 : 3000;
        else if (blue) v = left ? 3000 : 60000;
        else v = 6000;
      }
      // Samples are 16-bit little-endian, row by row, all in one strip that becomes blob 0.
      pixels += le16(v);
    }
  std::vector<std::string> blobs = {pixels};
  std::vector<TagSpec> ifd0 = {
      u32tag(0x00FE, {0}),
      u32tag(0x0100, {std::uint32_t(w)}),
      u32tag(0x0101, {std::uint32_t(h)}),
      u16tag(0x0102, {16}),
      u16tag(0x0103, {1}),
      u16tag(0x0106, {monochrome ? 34892u : 32803u}),
      asciitag(0x010F, "Testcam"),
      asciitag(0x0110, "Raw One"),
      u16tag(0x0112, {1}),
      u16tag(0x0115, {1}),
      u32tag(0x0116, {std::uint32_t(h)}),
      u32tag(0x0117, {std::uint32_t(pixels.size())}),
      u16tag(0x011C, {1}),
      bytetag(0xC612, {1, 4, 0, 0}),
      bytetag(0xC613, {1, 1, 0, 0}),
      asciitag(0xC614, "Testcam Raw One"),
      u32tag(0xC61A, {0}),
      u32tag(0xC61D, {65535}),
      u16tag(0xC65A, {21}),
  };
  TagSpec strips = u32tag(0x0111, {0});
  strips.blob = 0;
  ifd0.push_back(strips);
  if (monochrome) {
    ifd0.push_back(rattag(0xC621, kSRational, {{1, 1}, {1, 1}, {1, 1}}));
    ifd0.push_back(rattag(0xC628, kRational, {{1, 1}}));
  } else {
    ifd0.push_back(u16tag(0x828D, {2, 2}));
    ifd0.push_back(bytetag(0x828E, {0, 1, 1, 2}));
    ifd0.push_back(bytetag(0xC617, {0, 1, 2}));
    // XYZ to linear sRGB, so the camera's colours are sRGB's own.
    ifd0.push_back(rattag(0xC621, kSRational,
                          {{32406, 10000}, {-15372, 10000}, {-4986, 10000}, {-9689, 10000}, {18758, 10000},
                           {415, 10000}, {557, 10000}, {-2040, 10000}, {10570, 10000}}));
    ifd0.push_back(rattag(0xC628, kRational, {{1, 1}, {1, 1}, {1, 1}}));
  }
  std::vector<std::vector<TagSpec>> ifds = {ifd0};
  // The embedded JPEG becomes blob 1. It is referenced from a second directory of its own through
  // an offset and length pair.
  if (embedded) {
    blobs.push_back(*embedded);
    TagSpec off = u32tag(0x0201, {0});
    off.blob = 1;
    ifds.push_back({u32tag(0x00FE, {1}), off, u32tag(0x0202, {std::uint32_t(embedded->size())})});
  }
  return build_tiff(std::move(ifds), ifds.size(), blobs);
}

std::string make_cr3(const Cr3Spec& spec) {
  static const unsigned char canon[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                          0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
  static const unsigned char prvw[16] = {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                                         0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};
  // A small TIFF holding the maker and model strings. CMT2 below is another TIFF built from
  // whichever of the spec's Exif values are set.
  std::string cmt1 = build_tiff({{asciitag(0x010F, "Canon"), asciitag(0x0110, "Canon EOS R5"), u16tag(0x0112, {1})}},
                                1, {});
  std::vector<TagSpec> exif;
  if (spec.exposure) exif.push_back(rattag(0x829A, kRational, {{spec.exposure->first, spec.exposure->second}}));
  if (spec.date_time) exif.push_back(asciitag(0x9003, *spec.date_time));
  exif.push_back(u16tag(0x8827, {100}));
  std::string cmt2 = build_tiff({exif}, 1, {});

  // The metadata boxes nest inside Canon's uuid box, which itself sits inside moov.
  std::string canon_payload = box("CNCV", "CanonCR3_001/00.10.00/00.00.00") + box("CCTP", std::string(12, '\0')) +
                              box("CMT1", cmt1) + box("CMT2", cmt2) + box("CMT3", std::string(40, '\0'));
  // THMB is appended only when a thumbnail is given. Its payload puts the JPEG's byte count right
  // before the JPEG and six zero bytes after it.
  if (spec.thumbnail)
    canon_payload += box("THMB", std::string(4, '\0') + be16(160) + be16(120) +
                                     be32(std::uint32_t(spec.thumbnail->size())) + be16(1) + be16(0) +
                                     *spec.thumbnail + std::string(6, '\0'));
  std::string moov = box("moov", box("mvhd", std::string(100, '\0')) + uuid_box(canon, canon_payload) +
                                     box("trak", std::string(32, '\0')),
                         spec.large_sizes);
  // Box order is ftyp, moov, then the PRVW uuid box when a preview is given, then mdat.
  // large_sizes changes only moov and mdat.
  std::string out = box("ftyp", "crx " + be32(1) + "crx isom") + moov;
  if (spec.preview)
    out += uuid_box(prvw, be32(0) + be32(1) +
                              box("PRVW", be32(0) + be16(1) + be16(1620) + be16(1080) + be16(1) +
                                              be32(std::uint32_t(spec.preview->size())) + *spec.preview));
  out += box("mdat", std::string(4096, '\x11'), spec.large_sizes);
  return out;
}

bool make_clip(const fs::path& out, int frames, const std::string& codec) {
  // Runs ffmpeg through the shell with the output path in single quotes and stderr merged into
  // stdout. Success needs both a zero exit status and the file on disk.
  std::string cmd = "ffmpeg -v error -nostdin -f lavfi -i testsrc=size=320x240:rate=30 -frames:v " +
                    std::to_string(frames) + " -c:v " + codec + " -pix_fmt yuv420p";
  // Speed flags are added for these encoders only; any other codec gets none.
  if (codec == "libx264" || codec == "libx265") cmd += " -preset ultrafast";
  if (codec.rfind("libvpx", 0) == 0) cmd += " -b:v 300k -deadline realtime -cpu-used 8";
  cmd += " -y '" + out.string() + "' 2>&1";
  return std::system(cmd.c_str()) == 0 && fs::exists(out);
}

FakeFfmpeg::FakeFfmpeg() {
  // Each run of the script writes one file into calls/, named by the nanosecond clock and the
  // shell's pid, holding each argument followed by a NUL.
  fs::create_directories(dir() / "calls");
  // Every control file is optional: stdout and stderr are copied when present, output is copied to
  // the last argument, sleep delays the exit, and exit defaults to 0.
  put_file(dir() / "ffmpeg", R"SH(#!/bin/bash
d="$(dirname "$0")"
printf '%s\0' "$@" > "$d/calls/$(date +%s%N).$$"
[ -f "$d/stdout" ] && cat "$d/stdout"
[ -f "$d/stderr" ] && cat "$d/stderr" >&2
if [ -f "$d/output" ]; then for last; do :; done; cat "$d/output" > "$last"; fi
[ -f "$d/sleep" ] && sleep "$(cat "$d/sleep")"
exit "$(cat "$d/exit" 2>/dev/null || echo 0)"
)SH");
  ::chmod((dir() / "ffmpeg").c_str(), 0755);
}

// Points the options' resource folder at this temporary folder, where the script is named ffmpeg.
core::AppOptions FakeFfmpeg::options() const {
  core::AppOptions o;
  o.resource_dir = dir();
  return o;
}
void FakeFfmpeg::set_stdout(const std::string& bytes) { put_file(dir() / "stdout", bytes); }
void FakeFfmpeg::set_stderr(const std::string& text) { put_file(dir() / "stderr", text); }
void FakeFfmpeg::set_exit(int code) { put_file(dir() / "exit", std::to_string(code)); }
void FakeFfmpeg::set_output(const std::string& bytes) { put_file(dir() / "output", bytes); }
void FakeFfmpeg::set_sleep_ms(int ms) {
  char buf[32];
  // sleep takes seconds, so milliseconds are written with three decimals: 1500 becomes 1.500.
  std::snprintf(buf, sizeof buf, "%d.%03d", ms / 1000, ms % 1000);
  put_file(dir() / "sleep", buf);
}

std::vector<std::vector<std::string>> FakeFfmpeg::calls() const {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir() / "calls")) files.push_back(e.path());
  // Sorted by file name, which begins with the call's nanosecond time.
  std::sort(files.begin(), files.end());
  std::vector<std::vector<std::string>> out;
  for (const auto& f : files) {
    std::string raw = read_file(f);
    std::vector<std::string> args;
    std::size_t start = 0;
    // Splits on NUL, which ends each argument: "a\0b\0" gives {a, b}, an empty argument stays
    // empty, and any text after the last NUL is dropped.
    for (std::size_t i = 0; i < raw.size(); ++i)
      if (raw[i] == '\0') {
        args.push_back(raw.substr(start, i - start));
        start = i + 1;
      }
    out.push_back(std::move(args));
  }
  return out;
}

// The symlink named ffmpeg points at the path that the KB_SYSTEM_FFMPEG macro gives when the tests
// are built.
RealFfmpeg::RealFfmpeg() { fs::create_symlink(KB_SYSTEM_FFMPEG, dir_.path() / "ffmpeg"); }

core::AppOptions RealFfmpeg::options() const {
  core::AppOptions o;
  o.resource_dir = dir_.path();
  return o;
}

}  // namespace kestrelbay::testing
