// Any bytes through the container walk, the IFD chain and every typed value read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sorter/exif_reader.hpp"

namespace exif = kestrelbay::sorter::exif;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  exif::MemorySource src(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)exif::read_still_values(src);
  auto block = exif::find_exif(src);
  if (!block) return 0;
  auto visit = [&](const exif::Ifd& ifd) {
    for (const auto& e : ifd.entries) {
      (void)block->unsigned_ints(e);
      (void)block->rationals(e);
      (void)block->ascii(e);
    }
  };
  for (const auto& ifd : block->chain()) {
    visit(ifd);
    if (const auto* sub = ifd.find(exif::tag::kSubIfds))
      if (auto offs = block->unsigned_ints(*sub))
        for (std::size_t i = 0; i < offs->size() && i < 8; ++i)
          if (auto s = block->read_ifd((*offs)[i])) visit(*s);
  }
  if (block->exif()) visit(*block->exif());
  return 0;
}
