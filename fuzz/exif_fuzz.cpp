// Any bytes through the container walk (JPEG markers, TIFF, CR3 boxes), the IFD
// chain, every typed value read and the embedded-preview search.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sorter/cr3_boxes.hpp"
#include "sorter/embedded_jpeg.hpp"
#include "sorter/exif_reader.hpp"

namespace exif = kestrelbay::sorter::exif;

// Each reader gets the same bytes and its result is discarded. Only a crash, a sanitizer report or
// the explicit trap below counts as a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // A view over the fuzzer's buffer, valid only for this call.
  exif::MemorySource src(bytes);
  (void)exif::read_still_values(src);
  (void)kestrelbay::sorter::embedded_jpeg_candidates(src);
  (void)kestrelbay::sorter::largest_embedded_jpeg(bytes);
  // Testing offset > size first keeps size - offset from wrapping. With size 100, offset 90 and
  // length 20, the check sees 20 > 10 and traps.
  if (auto layout = exif::find_cr3_layout(src)) {
    for (const auto& r : layout->previews)
      if (r.offset > size || r.length > size - r.offset) __builtin_trap();  // ranges stay inside the file
  }
  // Reads each entry's value as rationals and as ASCII, whatever the entry's declared type.
  if (auto dir = exif::find_exif_directory(src))
    for (const auto& e : dir->ifd.entries) {
      (void)dir->block.rationals(e);
      (void)dir->block.ascii(e);
    }
  // The remaining checks need a parsed EXIF block, so input without one ends here.
  auto block = exif::find_exif(src);
  if (!block) return 0;
  auto visit = [&](const exif::Ifd& ifd) {
    for (const auto& e : ifd.entries) {
      (void)block->unsigned_ints(e);
      (void)block->first_unsigned(e);
      (void)block->rationals(e);
      (void)block->ascii(e);
    }
  };
  // Walks the IFD chain and also any sub-IFDs the SubIFDs tag points to.
  for (const auto& ifd : block->chain()) {
    visit(ifd);
    // At most 8 sub-IFD offsets are followed per IFD, which bounds the work spent on a single
    // input.
    if (const auto* sub = ifd.find(exif::tag::kSubIfds))
      if (auto offs = block->unsigned_ints(*sub))
        for (std::size_t i = 0; i < offs->size() && i < 8; ++i)
          if (auto s = block->read_ifd((*offs)[i])) visit(*s);
  }
  if (block->exif()) visit(*block->exif());
  return 0;
}
