#pragma once
// 8-bit RGB pictures for previews: JPEG decode (DCT-scaled toward the size
// wanted), the fit into a square box with a triangle filter, JPEG encode.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace kestrelbay::sorter {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // rows of width × 3 bytes, top to bottom
};

struct PixelSize {
  int width = 0;
  int height = 0;
  bool operator==(const PixelSize&) const = default;
};

// Larger than any camera writes; keeps a crafted header from asking for gigabytes.
inline constexpr std::uint64_t kMaxSourcePixels = 160'000'000;
inline constexpr int kPreviewQuality = 75;

// The largest size with the picture's aspect ratio that fits a box × box square
// (smaller pictures grow to it); each side at least 1.
PixelSize fit_box(int width, int height, int box);

// Pixels someone else owns, rows of width × 3 bytes.
struct PictureView {
  int width = 0;
  int height = 0;
  const std::uint8_t* rgb = nullptr;
};
inline PictureView view_of(const Picture& p) {
  return p.rgb.size() >= std::size_t(p.width) * p.height * 3 ? PictureView{p.width, p.height, p.rgb.data()}
                                                              : PictureView{};
}

// Triangle (linear) filter to exactly `to`.
Result<Picture> resize_triangle(PictureView from, PixelSize to);

Result<std::string> encode_jpeg(const Picture& picture, int quality = kPreviewQuality);

// Decodes a JPEG at the smallest DCT scale that still covers fit_box(box), so a
// 24 MP file is never expanded in full for a 300 px thumbnail. box 0: full size.
Result<Picture> decode_jpeg(std::string_view bytes, int box = 0);

// fit_box, resize_triangle and encode_jpeg in one step.
Result<std::string> fitted_jpeg(PictureView picture, int box);

}  // namespace kestrelbay::sorter
