#pragma once
// Media for the preview and trim suites, made at test time: JPEGs, raw-shaped
// TIFF files with embedded previews, DNGs that LibRaw decodes, CR3-shaped
// files, clips from ffmpeg's test sources, and a stand-in ffmpeg that records
// its argument vector.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app.hpp"
#include "support/test_app.hpp"

namespace kestrelbay::testing {

// A JPEG of w × h: red rising left to right, green top to bottom, blue 128.
// `pad_to` grows the file with a comment segment to about that many bytes.
std::string make_jpeg(int w, int h, std::size_t pad_to = 0, int quality = 90);
// A JPEG filled with one colour.
std::string make_flat_jpeg(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b);

struct DecodedJpeg {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  std::uint8_t at(int x, int y, int c) const { return rgb[(std::size_t(y) * width + x) * 3 + c]; }
};
std::optional<DecodedJpeg> decode_jpeg_bytes(const std::string& bytes);
// The JPEG inside "data:image/jpeg;base64,..."; nullopt for any other text.
std::optional<std::string> jpeg_of_data_uri(const std::string& uri);

// One directory of a raw-shaped file's IFD chain.
struct RawDirectory {
  std::optional<std::string> interchange;  // JPEGInterchangeFormat/-Length data
  std::optional<std::string> strip;        // StripOffsets/StripByteCounts data
  bool short_offsets = false;              // store the pair as SHORT when it fits
};
// A little-endian TIFF with one IFD per entry (IFD0 first) and an Exif directory.
std::string raw_with_directories(const std::vector<RawDirectory>& dirs);

// Uncompressed 16-bit DNGs LibRaw develops: an RGGB mosaic (left half red,
// right half blue, a green band across the middle) or a monochrome linear one.
// `embedded` goes into IFD0 as a JPEG preview when given.
std::string make_dng(int w, int h, bool monochrome, std::optional<std::string> embedded = std::nullopt);

// An ISO-BMFF file shaped like a CR3: ftyp "crx ", moov with Canon's uuid box
// (CMT1, CMT2 with the Exif values, THMB), the PRVW uuid box, an mdat.
struct Cr3Spec {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> exposure;
  std::optional<std::string> date_time;
  std::optional<std::string> thumbnail;  // THMB JPEG
  std::optional<std::string> preview;    // PRVW JPEG
  bool large_sizes = false;              // 64-bit box sizes on the big boxes
};
std::string make_cr3(const Cr3Spec& spec);

// A clip from ffmpeg's lavfi test source; false when ffmpeg failed.
bool make_clip(const std::filesystem::path& out, int frames, const std::string& codec = "libx264");

// A resource folder whose "ffmpeg" is a script: it records each argument
// vector, writes the chosen stdout/stderr, copies `output` to its last argument
// when set, sleeps, and exits with the chosen code.
class FakeFfmpeg {
 public:
  FakeFfmpeg();
  core::AppOptions options() const;
  const std::filesystem::path& dir() const { return dir_.path(); }
  void set_stdout(const std::string& bytes);
  void set_stderr(const std::string& text);
  void set_exit(int code);
  void set_output(const std::string& bytes);  // written to the last argument
  void set_sleep_ms(int ms);
  std::vector<std::vector<std::string>> calls() const;

 private:
  TempDir dir_;
};

// A resource folder whose "ffmpeg" is the system's.
class RealFfmpeg {
 public:
  RealFfmpeg();
  core::AppOptions options() const;

 private:
  TempDir dir_;
};

}  // namespace kestrelbay::testing
