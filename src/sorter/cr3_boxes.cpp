#include "sorter/cr3_boxes.hpp"

#include <cstring>
#include <string_view>

namespace kestrelbay::sorter::exif {
namespace {

// A hostile file can nest and repeat boxes; these bound the walk.
constexpr int kMaxBoxesPerLevel = 512;

constexpr unsigned char kCanonUuid[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                          0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
constexpr unsigned char kPreviewUuid[16] = {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                                            0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};

struct Box {
  char type[4];
  std::uint64_t payload = 0;  // after the header (and after a uuid's 16 bytes)
  std::uint64_t end = 0;
  unsigned char uuid[16] = {};
  bool is(std::string_view t) const { return std::memcmp(type, t.data(), 4) == 0; }
};

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Reads the box at `at` inside [.., limit); nullopt when it does not fit.
std::optional<Box> read_box(ByteSource& src, std::uint64_t at, std::uint64_t limit) {
  unsigned char h[16];
  if (at > limit || limit - at < 8 || src.read_at(at, h, 8) != 8) return std::nullopt;
  Box b;
  std::memcpy(b.type, h + 4, 4);
  std::uint64_t size = be32(h);
  std::uint64_t header = 8;
  if (size == 1) {
    if (limit - at < 16 || src.read_at(at + 8, h + 8, 8) != 8) return std::nullopt;
    size = (std::uint64_t(be32(h + 8)) << 32) | be32(h + 12);
    header = 16;
  } else if (size == 0) {
    size = limit - at;  // runs to the end of its parent
  }
  if (b.is("uuid")) {
    if (size < header + 16 || src.read_at(at + header, b.uuid, 16) != 16) return std::nullopt;
    header += 16;
  }
  if (size < header || size > limit - at) return std::nullopt;
  b.payload = at + header;
  b.end = at + size;
  return b;
}

// Visits the boxes of one level in order, until `done` says so.
template <class F>
void each_box(ByteSource& src, std::uint64_t from, std::uint64_t limit, const bool& done, F&& visit) {
  std::uint64_t at = from;
  for (int i = 0; i < kMaxBoxesPerLevel && at < limit && !done; ++i) {
    auto box = read_box(src, at, limit);
    if (!box) return;
    visit(*box);
    at = box->end;
  }
}

// JPEG data `skip` bytes into a preview box, `length_at` naming its length;
// a length that does not fit the box gives the rest of the box.
std::optional<ByteRange> preview_in(ByteSource& src, const Box& box, std::uint64_t length_at, std::uint64_t skip) {
  if (box.end - box.payload <= skip) return std::nullopt;
  std::uint64_t room = box.end - box.payload - skip;
  unsigned char lb[4];
  std::uint64_t length = room;
  if (src.read_at(box.payload + length_at, lb, 4) == 4) {
    std::uint64_t declared = be32(lb);
    if (declared > 0 && declared <= room) length = declared;
  }
  return ByteRange{box.payload + skip, length};
}

}  // namespace

std::optional<Cr3Layout> find_cr3_layout(ByteSource& src, Cr3Walk walk) {
  const std::uint64_t size = src.size();
  auto ftyp = read_box(src, 0, size);
  if (!ftyp || !ftyp->is("ftyp")) return std::nullopt;
  unsigned char brand[4];
  if (ftyp->end - ftyp->payload < 4 || src.read_at(ftyp->payload, brand, 4) != 4 ||
      std::memcmp(brand, "crx ", 4) != 0)
    return std::nullopt;

  Cr3Layout layout;
  // The metadata boxes come first; without the previews the walk ends there,
  // before the headers of the large boxes further into the file.
  bool done = false;
  each_box(src, ftyp->end, size, done, [&](const Box& top) {
    if (top.is("moov")) {
      each_box(src, top.payload, top.end, done, [&](const Box& b) {
        if (!b.is("uuid") || std::memcmp(b.uuid, kCanonUuid, 16) != 0) return;
        each_box(src, b.payload, b.end, done, [&](const Box& c) {
          ByteRange whole{c.payload, c.end - c.payload};
          if (c.is("CMT1") && !layout.cmt1) layout.cmt1 = whole;
          else if (c.is("CMT2") && !layout.cmt2) layout.cmt2 = whole;
          // version and flags, width, height, length, then two more words
          else if (c.is("THMB")) {
            if (walk == Cr3Walk::Everything)
              if (auto r = preview_in(src, c, 8, 16)) layout.previews.push_back(*r);
          }
          if (walk == Cr3Walk::Metadata && layout.cmt1 && layout.cmt2) done = true;
        });
      });
    } else if (walk == Cr3Walk::Everything && top.is("uuid") && std::memcmp(top.uuid, kPreviewUuid, 16) == 0) {
      // eight bytes of version and count, then the PRVW box
      each_box(src, top.payload + 8, top.end, done, [&](const Box& c) {
        // a zero word, 1, width, height, 1, length
        if (c.is("PRVW"))
          if (auto r = preview_in(src, c, 12, 16)) layout.previews.push_back(*r);
      });
    }
  });
  return layout;
}

}  // namespace kestrelbay::sorter::exif
