/*
 * Turns JPEG bytes into 8-bit RGB pictures, resizes them and encodes them back to JPEG for
 * previews. decode_jpeg lets TurboJPEG's DCT scaling shrink the picture while decoding, toward the
 * size fit_box would give. resize_triangle first averages whole blocks when the reduction is
 * large, then runs the triangle filter for the exact size. fitted_jpeg chains fit_box,
 * resize_triangle and encode_jpeg. TurboJPEG handles sit in TjHandle, so every early return
 * releases them.
 */
#include "sorter/picture.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>

namespace kestrelbay::sorter {
namespace {

// The deleter lets each error return destroy the TurboJPEG handle without an explicit cleanup
// call.
struct TjClose {
  void operator()(void* h) const { tjDestroy(h); }
};
using TjHandle = std::unique_ptr<void, TjClose>;

// encode_jpeg and decode_jpeg pass nullptr here when creating the handle failed, which asks
// TurboJPEG for its global error text.
std::string tj_error(void* handle) { return tjGetErrorStr2(handle); }

// Averages k × k blocks (the last row and column of blocks take what is left).
Picture box_reduce(PictureView from, int k) {
  Picture out;
  // Ceiling division keeps the partial last block: a width of 10 with k = 4 gives 3 columns, and
  // the last column covers 2 pixels.
  out.width = (from.width + k - 1) / k;
  out.height = (from.height + k - 1) / k;
  out.rgb.resize(std::size_t(out.width) * out.height * 3);
  // Holds the running channel totals of one output row, one triple per output column, and is
  // cleared for each output row.
  std::vector<std::uint32_t> sums(std::size_t(out.width) * 3);
  for (int oy = 0; oy < out.height; ++oy) {
    std::fill(sums.begin(), sums.end(), 0u);
    const int y0 = oy * k, y1 = std::min(from.height, y0 + k);
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* px = from.rgb + std::size_t(y) * from.width * 3;
      std::uint32_t* s = sums.data();
      // px walks the whole input row once, while s moves on one triple per block of k pixels.
      for (int x0 = 0; x0 < from.width; x0 += k, s += 3) {
        std::uint32_t r = 0, g = 0, b = 0;
        for (int x = x0, end = std::min(from.width, x0 + k); x < end; ++x, px += 3) {
          r += px[0];
          g += px[1];
          b += px[2];
        }
        s[0] += r;
        s[1] += g;
        s[2] += b;
      }
    }
    std::uint8_t* dst = &out.rgb[std::size_t(oy) * out.width * 3];
    for (int ox = 0; ox < out.width; ++ox) {
      // n is the real pixel count of the block, which is smaller at the edges: width 10, k = 4, ox
      // = 2 gives (10 − 8) × rows. Adding n / 2 rounds to the nearest value.
      const std::uint32_t n = std::uint32_t(std::min(from.width, (ox + 1) * k) - ox * k) * std::uint32_t(y1 - y0);
      for (int c = 0; c < 3; ++c) dst[3 * ox + c] = std::uint8_t((sums[std::size_t(ox) * 3 + c] + n / 2) / n);
    }
  }
  return out;
}

}  // namespace

PixelSize fit_box(int width, int height, int box) {
  // Degenerate input still gives a square box × box result with each side at least 1.
  if (width <= 0 || height <= 0 || box <= 0) return {std::max(box, 1), std::max(box, 1)};
  // A 4000×3000 picture in a 300 box gives a ratio of 0.075, so the result is 300×225. The min
  // with box stops rounding from going past the box.
  double ratio = std::min(double(box) / width, double(box) / height);
  auto side = [&](int v) { return std::max(1, static_cast<int>(std::lround(v * ratio))); };
  return {std::min(side(width), box), std::min(side(height), box)};
}

Result<Picture> resize_triangle(PictureView from, PixelSize to) {
  if (!from.rgb || from.width <= 0 || from.height <= 0 || to.width <= 0 || to.height <= 0)
    return Err("Invalid picture size for resizing");
  Picture out;
  out.width = to.width;
  out.height = to.height;
  out.rgb.resize(std::size_t(to.width) * to.height * 3);
  if (from.width == to.width && from.height == to.height) {
    std::copy_n(from.rgb, out.rgb.size(), out.rgb.begin());
    return out;
  }
  // A large reduction first averages whole blocks, which costs a fraction of the
  // filter; the filter then does the last factor of 2 to 4.
  const int k = std::min(from.width / to.width, from.height / to.height) / 2;
  Picture reduced;
  // For 6000×4000 down to 300×200, k = 20 / 2 = 10. Box averaging gives 600×400, and the filter
  // then halves it. A k below 2 skips this step.
  if (k >= 2) {
    reduced = box_reduce(from, k);
    // reduced is declared outside the if, so it outlives the filter call that reads from it.
    from = view_of(reduced);
  }
  int ok = stbir_resize_uint8_generic(from.rgb, from.width, from.height, from.width * 3, out.rgb.data(),
                                      to.width, to.height, to.width * 3, 3, STBIR_ALPHA_CHANNEL_NONE, 0,
                                      STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
  if (!ok) return Err("Image resize failed");
  return out;
}

Result<std::string> encode_jpeg(const Picture& picture, int quality) {
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.rgb.size() < std::size_t(picture.width) * picture.height * 3)
    return Err("Invalid picture size for JPEG encoding");
  TjHandle tj(tjInitCompress());
  if (!tj) return Err(tj_error(nullptr));
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  int rc = tjCompress2(tj.get(), picture.rgb.data(), picture.width, picture.width * 3, picture.height, TJPF_RGB,
                       &buf, &size, TJSAMP_420, quality, 0);
  // owned takes the buffer before rc is checked, so the buffer is freed on both return paths.
  std::unique_ptr<unsigned char, decltype(&tjFree)> owned(buf, &tjFree);
  if (rc != 0) return Err(tj_error(tj.get()));
  // The bytes are copied into the string before owned frees buf.
  return std::string(reinterpret_cast<const char*>(buf), size);
}

Result<Picture> decode_jpeg(std::string_view bytes, int box) {
  TjHandle tj(tjInitDecompress());
  if (!tj) return Err(tj_error(nullptr));
  auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), src, bytes.size(), &w, &h, &subsamp, &colorspace) != 0)
    return Err(tj_error(tj.get()));
  // The size check runs before any allocation, and the 64-bit product cannot overflow int.
  if (w <= 0 || h <= 0 || std::uint64_t(w) * std::uint64_t(h) > kMaxSourcePixels)
    return Err("Image too large: " + std::to_string(w) + "x" + std::to_string(h));

  int sw = w, sh = h;
  if (box > 0) {
    PixelSize want = fit_box(w, h, box);
    int n = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&n);
    // Keeps the smallest scaled size that still covers want. For example, at 1/8 a 6000×4000 file
    // decodes to 750×500, which still covers 300×200.
    for (int i = 0; factors && i < n; ++i) {
      const tjscalingfactor f = factors[i];
      if (f.num > f.denom) continue;  // never enlarge in the DCT; the filter does that
      int fw = TJSCALED(w, f), fh = TJSCALED(h, f);
      if (fw >= want.width && fh >= want.height && std::uint64_t(fw) * fh < std::uint64_t(sw) * sh) {
        sw = fw;
        sh = fh;
      }
    }
  }
  Picture out;
  out.width = sw;
  out.height = sh;
  out.rgb.resize(std::size_t(sw) * sh * 3);
  // Scan limit: a crafted progressive file cannot keep the decoder busy for minutes.
  int rc = tjDecompress2(tj.get(), src, bytes.size(), out.rgb.data(), sw, sw * 3, sh, TJPF_RGB, TJFLAG_LIMITSCANS);
  // A warning-level failure still returns the decoded picture. Only a real error is reported.
  if (rc != 0 && tjGetErrorCode(tj.get()) != TJERR_WARNING) return Err(tj_error(tj.get()));
  return out;
}

Result<std::string> fitted_jpeg(PictureView picture, int box) {
  // Encodes at the default kPreviewQuality.
  auto resized = resize_triangle(picture, fit_box(picture.width, picture.height, box));
  if (!resized) return Err(resized.error());
  return encode_jpeg(*resized);
}

}  // namespace kestrelbay::sorter
