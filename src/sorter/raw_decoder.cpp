#include "sorter/raw_decoder.hpp"

#include <libraw/libraw.h>

#include <algorithm>
#include <memory>
#include <type_traits>

namespace kestrelbay::sorter {
namespace {

struct CloseRaw {
  void operator()(libraw_data_t* h) const { libraw_close(h); }
};
struct ClearImage {
  void operator()(libraw_processed_image_t* img) const { libraw_dcraw_clear_mem(img); }
};

// Develops the raw and hands its checked bitmap to `use` while LibRaw still owns
// it: three colours are fitted straight from LibRaw's buffer, a grey one is
// expanded to RGB first.
template <class F>
auto with_developed(std::string_view file_bytes, F&& use) -> std::optional<std::invoke_result_t<F, PictureView>> {
  std::unique_ptr<libraw_data_t, CloseRaw> raw(libraw_init(0));
  if (!raw) return std::nullopt;
  if (libraw_open_buffer(raw.get(), const_cast<char*>(file_bytes.data()), file_bytes.size()) != 0) return std::nullopt;
  // The sensor size comes from the file's header; refuse absurd ones before unpacking.
  if (std::uint64_t(raw->sizes.raw_width) * raw->sizes.raw_height > kMaxSourcePixels) return std::nullopt;
  if (libraw_unpack(raw.get()) != 0) return std::nullopt;
  raw->params.half_size = 1;
  raw->params.use_camera_wb = 1;
  raw->params.no_auto_bright = 1;
  if (libraw_dcraw_process(raw.get()) != 0) return std::nullopt;
  int errc = 0;
  std::unique_ptr<libraw_processed_image_t, ClearImage> img(libraw_dcraw_make_mem_image(raw.get(), &errc));
  if (!img || errc != 0) return std::nullopt;

  // Only a plain 8-bit bitmap of one or three colours, as long as it claims.
  const std::uint64_t w = img->width, h = img->height, colors = img->colors;
  if (img->type != LIBRAW_IMAGE_BITMAP || img->bits != 8 || (colors != 1 && colors != 3) || w == 0 || h == 0 ||
      img->data_size < w * h * colors)
    return std::nullopt;
  if (colors == 3) return use(PictureView{static_cast<int>(w), static_cast<int>(h), img->data});
  Picture grey;
  grey.width = static_cast<int>(w);
  grey.height = static_cast<int>(h);
  grey.rgb.resize(w * h * 3);
  for (std::uint64_t i = 0; i < w * h; ++i)
    grey.rgb[3 * i] = grey.rgb[3 * i + 1] = grey.rgb[3 * i + 2] = img->data[i];
  img.reset();
  return use(view_of(grey));
}

}  // namespace

std::optional<Picture> libraw_half_size(std::string_view file_bytes) {
  return with_developed(file_bytes, [](PictureView v) {
    Picture p;
    p.width = v.width;
    p.height = v.height;
    p.rgb.assign(v.rgb, v.rgb + std::size_t(v.width) * v.height * 3);
    return p;
  });
}

std::optional<std::string> libraw_preview(std::string_view file_bytes, int box) {
  auto jpeg = with_developed(file_bytes, [box](PictureView v) { return fitted_jpeg(v, box); });
  if (!jpeg || !*jpeg) return std::nullopt;
  return std::move(**jpeg);
}

}  // namespace kestrelbay::sorter
