#pragma once
// Canon's CR3 raws are ISO-BMFF files: the TIFF structures that other raws keep
// at the start sit in boxes of a Canon uuid box inside "moov" (CMT1 the main
// directory, CMT2 the Exif directory), with JPEG previews in THMB and PRVW boxes.
#include <cstdint>
#include <optional>
#include <vector>

#include "sorter/exif_reader.hpp"

namespace kestrelbay::sorter::exif {

struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct Cr3Layout {
  std::optional<ByteRange> cmt1;     // TIFF header + IFD0
  std::optional<ByteRange> cmt2;     // TIFF header + the Exif directory as its first IFD
  std::vector<ByteRange> previews;   // where the THMB and PRVW JPEG data lie, in file order
};

// How much of the file the walk looks at: all of it, or only until both metadata
// boxes are found (no previews then).
enum class Cr3Walk { Everything, Metadata };

// nullopt unless the file starts with an "ftyp" box of the "crx " brand.
std::optional<Cr3Layout> find_cr3_layout(ByteSource& src, Cr3Walk walk = Cr3Walk::Everything);

}  // namespace kestrelbay::sorter::exif
