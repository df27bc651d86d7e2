/*
 * Reads TIFF-structured Exif data from a byte source. MemorySource and FileSource supply bytes at
 * offsets; FileSource serves the many small reads of directory parsing through a buffer. TiffBlock
 * parses a TIFF header and its chain of IFDs within a base and limit, then decodes entry values on
 * demand. find_exif locates the TIFF block in a bare TIFF, a CR3's CMT1 box or a JPEG APP1
 * segment. find_exif_directory and read_still_values build on it to get the exposure time and the
 * time of day of DateTimeOriginal.
 */
#include "sorter/exif_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "common/text.hpp"
#include "sorter/cr3_boxes.hpp"

namespace kestrelbay::sorter::exif {
namespace {

// Bounds that keep a hostile file from costing more than a few reads.
constexpr std::size_t kMaxEntries = 4096;
// At most this many IFDs are followed in a chain, whatever max_chain a caller asks for.
constexpr std::size_t kMaxChain = 32;
constexpr std::size_t kMaxJpegSegments = 1024;

// Byte width of each TIFF field type code. An unknown code gives 0, which value_bytes and so every
// decoder reject.
std::size_t type_size(std::uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

}  // namespace

std::size_t MemorySource::read_at(std::uint64_t offset, void* out, std::size_t n) {
  // An offset at or past the end reads nothing; otherwise the copy stops at the end of the bytes,
  // and a short count signals truncation.
  if (offset >= bytes_.size()) return 0;
  std::size_t k = std::min<std::uint64_t>(n, bytes_.size() - offset);
  std::memcpy(out, bytes_.data() + offset, k);
  return k;
}

std::optional<FileSource> FileSource::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // a FIFO must not block
  if (fd < 0) return std::nullopt;
  struct stat st{};
  // Only regular files are accepted, so st_size is a real length. The descriptor is closed on each
  // failure path.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  return FileSource(fd, static_cast<std::uint64_t>(st.st_size));
}

FileSource::FileSource(FileSource&& o) noexcept
    : fd_(o.fd_), size_(o.size_), bytes_read_(o.bytes_read_), reach_(o.reach_), fill_(o.fill_),
      buf_(std::move(o.buf_)), scratch_(o.scratch_),
      buf_start_(o.buf_start_), buf_len_(o.buf_len_) {
  // The moved-from source gets fd -1, so its destructor does not close the descriptor this one now
  // owns.
  o.fd_ = -1;
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t FileSource::read_at(std::uint64_t offset, void* out, std::size_t n) {
  auto* dst = static_cast<unsigned char*>(out);
  // reach_ records the furthest byte any request asked for, capped at the file size, whether or
  // not it is served from the buffer.
  if (offset < size_) reach_ = std::max(reach_, std::min<std::uint64_t>(size_, offset + n));
  std::size_t done = 0;
  while (done < n) {
    std::uint64_t at = offset + done;
    // Buffered bytes are copied first. The loop then continues at the first missing offset, so a
    // request straddling the buffer's end is served partly from it and partly by a new read.
    if (at >= buf_start_ && at < buf_start_ + buf_len_) {
      std::size_t k = std::min<std::size_t>(n - done, buf_start_ + buf_len_ - at);
      std::memcpy(dst + done, (scratch_ ? scratch_ : buf_.get()) + (at - buf_start_), k);
      done += k;
      continue;
    }
    if (at >= size_) break;
    if (n - done >= kBufferSize) {  // a large read (an embedded preview) skips the buffer
      ssize_t got;
      do {
        got = ::pread(fd_, dst + done, n - done, static_cast<off_t>(at));
      } while (got < 0 && errno == EINTR);
      // An error or end of file stops the loop, and the caller gets fewer bytes than asked.
      if (got <= 0) break;
      bytes_read_ += static_cast<std::uint64_t>(got);
      done += static_cast<std::size_t>(got);
      continue;
    }
    if (!scratch_ && !buf_) buf_.reset(new unsigned char[kBufferSize]);
    unsigned char* buffer = scratch_ ? scratch_ : buf_.get();
    // The first refill reads fill_ bytes, or the request if that is larger; every later one reads
    // kBufferSize. With fill_ at 64 and 12 bytes wanted, 64 are read.
    const std::size_t want = std::max(fill_, n - done);
    fill_ = kBufferSize;
    ssize_t got;
    do {
      got = ::pread(fd_, buffer, want, static_cast<off_t>(at));
    } while (got < 0 && errno == EINTR);
    // A failed or empty refill marks the buffer empty, so nothing is served from it until a read
    // succeeds.
    if (got <= 0) {
      buf_len_ = 0;
      break;
    }
    bytes_read_ += static_cast<std::uint64_t>(got);
    // The buffer now holds the bytes from `at`; the next pass of the loop copies from it.
    buf_start_ = at;
    buf_len_ = static_cast<std::size_t>(got);
  }
  return done;
}

// A linear search that returns the first entry with the tag, so any duplicate after it is not
// seen.
const Entry* Ifd::find(std::uint16_t t) const {
  for (const auto& e : entries)
    if (e.tag == t) return &e;
  return nullptr;
}

bool TiffBlock::read(std::uint64_t rel, void* out, std::size_t n) const {
  // rel and n are relative to base_ and must lie within limit_. The test subtracts so rel + n
  // cannot overflow, and a short read counts as failure.
  if (rel > limit_ || n > limit_ - rel) return false;
  return src_->read_at(base_ + rel, out, n) == n;
}

std::uint16_t TiffBlock::u16(const unsigned char* p) const {
  return order_ == ByteOrder::Little ? static_cast<std::uint16_t>(p[0] | (p[1] << 8))
                                     : static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t TiffBlock::u32(const unsigned char* p) const {
  std::uint32_t a = p[0], b = p[1], c = p[2], d = p[3];
  return order_ == ByteOrder::Little ? (a | (b << 8) | (c << 16) | (d << 24))
                                     : ((a << 24) | (b << 16) | (c << 8) | d);
}

std::optional<TiffBlock> TiffBlock::parse(ByteSource& src, std::uint64_t base, std::uint64_t limit,
                                          std::size_t max_chain) {
  unsigned char h[8];
  // The TIFF header is eight bytes: the byte-order mark, the number 42 and the offset of IFD0.
  if (limit < 8 || src.read_at(base, h, 8) != 8) return std::nullopt;
  ByteOrder order;
  if (h[0] == 'I' && h[1] == 'I') order = ByteOrder::Little;
  else if (h[0] == 'M' && h[1] == 'M') order = ByteOrder::Big;
  else return std::nullopt;
  TiffBlock block(src, base, limit, order);
  // 42 is read in the chosen byte order, so a header whose mark disagrees with its data is
  // refused.
  if (block.u16(h + 2) != 42) return std::nullopt;

  // seen ends the chain when a next pointer leads back to an IFD already read, so a loop of IFDs
  // cannot run on.
  std::vector<std::uint32_t> seen;  // at most kMaxChain
  std::uint32_t next = block.u32(h + 4);
  // The chain stops at the smaller of max_chain and kMaxChain; find_exif_directory passes 1 to
  // read only IFD0.
  const std::size_t chain_limit = std::min(max_chain, kMaxChain);
  while (next != 0 && block.chain_.size() < chain_limit &&
         std::find(seen.begin(), seen.end(), next) == seen.end()) {
    seen.push_back(next);
    auto ifd = block.read_ifd(next);
    if (!ifd) break;  // a damaged later IFD does not spoil the ones before it
    unsigned char nb[4];
    // The next-IFD offset follows the 2-byte count and the 12-byte entries: an IFD at 8 with 10
    // entries has it at 8 + 2 + 120 = 130.
    std::uint64_t after = std::uint64_t(next) + 2 + ifd->entries.size() * 12;
    // An unreadable next pointer ends the chain as if it were 0.
    next = block.read(after, nb, 4) ? block.u32(nb) : 0;
    block.chain_.push_back(std::move(*ifd));
  }
  if (block.chain_.empty()) return std::nullopt;
  // The Exif sub-IFD is found only through IFD0's Exif pointer, and only its first offset is used.
  // A failed read leaves exif_ empty.
  if (const Entry* e = block.chain_[0].find(tag::kExifIfd)) {
    auto offs = block.unsigned_ints(*e);
    if (offs && !offs->empty()) block.exif_ = block.read_ifd((*offs)[0]);
  }
  return block;
}

std::optional<Ifd> TiffBlock::read_ifd(std::uint32_t offset) const {
  unsigned char cb[2];
  if (!read(offset, cb, 2)) return std::nullopt;
  // More than kMaxEntries entries rejects the whole IFD instead of allocating a huge table.
  std::size_t n = u16(cb);
  if (n > kMaxEntries) return std::nullopt;
  std::vector<unsigned char> raw(n * 12);
  if (n && !read(std::uint64_t(offset) + 2, raw.data(), raw.size())) return std::nullopt;
  Ifd ifd;
  ifd.offset = offset;
  ifd.entries.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char* p = raw.data() + i * 12;
    Entry e;
    e.tag = u16(p);
    e.type = u16(p + 2);
    e.count = u32(p + 4);
    // A value of four bytes or fewer sits in the entry's own last four bytes. value_offset then
    // points there, relative to the base like any other offset, so later reads treat both cases
    // alike.
    std::uint64_t bytes = std::uint64_t(type_size(e.type)) * e.count;
    std::uint64_t inline_at = std::uint64_t(offset) + 2 + i * 12 + 8;
    if (bytes <= 4) {
      // An inline position beyond 32 bits cannot be stored, and that entry is dropped.
      if (inline_at > 0xFFFFFFFFu) continue;
      e.value_offset = static_cast<std::uint32_t>(inline_at);
    } else {
      e.value_offset = u32(p + 8);
    }
    ifd.entries.push_back(e);
  }
  return ifd;
}

std::optional<std::vector<unsigned char>> TiffBlock::value_bytes(const Entry& e, std::size_t max_bytes) const {
  std::size_t unit = type_size(e.type);
  if (unit == 0) return std::nullopt;
  std::uint64_t bytes = std::uint64_t(unit) * e.count;
  // max_bytes caps the allocation, so an entry with a huge count fails here before any memory is
  // taken.
  if (bytes > max_bytes) return std::nullopt;
  std::vector<unsigned char> out(static_cast<std::size_t>(bytes));
  if (bytes && !read(e.value_offset, out.data(), out.size())) return std::nullopt;
  return out;
}

std::optional<std::vector<Rational>> TiffBlock::rationals(const Entry& e) const {
  if (e.type != kRational) return std::nullopt;
  auto bytes = value_bytes(e);
  if (!bytes) return std::nullopt;
  std::vector<Rational> out;
  // Each rational is two 32-bit words, numerator then denominator, in the block's byte order; a
  // trailing partial one is skipped.
  for (std::size_t i = 0; i + 8 <= bytes->size(); i += 8)
    out.push_back({u32(bytes->data() + i), u32(bytes->data() + i + 4)});
  return out;
}

std::optional<std::vector<std::string>> TiffBlock::ascii(const Entry& e) const {
  if (e.type != kAscii) return std::nullopt;
  auto bytes = value_bytes(e);
  if (!bytes) return std::nullopt;
  // NUL separates strings; a trailing NUL ends the last one.
  std::vector<std::string> out;
  std::string cur;
  for (unsigned char c : *bytes) {
    if (c == 0) {
      out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(c));
    }
  }
  // A trailing NUL leaves cur empty, so "ABC\0" gives one string, while "A\0\0B" gives "A", "" and
  // "B".
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::optional<std::vector<std::uint32_t>> TiffBlock::unsigned_ints(const Entry& e) const {
  if (e.type != kByte && e.type != kShort && e.type != kLong) return std::nullopt;
  auto bytes = value_bytes(e);
  if (!bytes) return std::nullopt;
  std::vector<std::uint32_t> out;
  std::size_t unit = type_size(e.type);
  for (std::size_t i = 0; i + unit <= bytes->size(); i += unit) {
    const unsigned char* p = bytes->data() + i;
    // Each value is 1, 2 or 4 bytes wide by its type and is widened to 32 bits.
    out.push_back(unit == 1 ? *p : unit == 2 ? u16(p) : u32(p));
  }
  return out;
}

std::optional<std::uint32_t> TiffBlock::first_unsigned(const Entry& e) const {
  if (e.type != kByte && e.type != kShort && e.type != kLong) return std::nullopt;
  // Only the first value's bytes are read from value_offset, so a long array is never loaded; a
  // count of 0 has no value.
  if (e.count == 0) return std::nullopt;
  std::size_t unit = type_size(e.type);
  unsigned char p[4];
  if (!read(e.value_offset, p, unit)) return std::nullopt;
  return unit == 1 ? *p : unit == 2 ? u16(p) : u32(p);
}

std::optional<TiffBlock> find_exif(ByteSource& src, std::size_t max_chain) {
  unsigned char m[4];
  if (src.read_at(0, m, 4) != 4) return std::nullopt;
  // A file starting with a TIFF header is parsed from offset 0 over its whole size.
  if ((m[0] == 'I' && m[1] == 'I' && m[2] == 42 && m[3] == 0) ||
      (m[0] == 'M' && m[1] == 'M' && m[2] == 0 && m[3] == 42))
    return TiffBlock::parse(src, 0, src.size(), max_chain);
  // Anything that does not start with FF D8 is tried as a CR3, and its CMT1 box is parsed.
  if (m[0] != 0xFF || m[1] != 0xD8) {
    auto cr3 = find_cr3_layout(src, Cr3Walk::Metadata);
    if (!cr3 || !cr3->cmt1) return std::nullopt;
    // CMT1's offset is the base and its length the limit, so IFD offsets count from the start of
    // the box.
    return TiffBlock::parse(src, cr3->cmt1->offset, cr3->cmt1->length, max_chain);
  }

  // JPEG: walk the marker segments up to the start of scan.
  std::uint64_t pos = 2;
  for (std::size_t seg = 0; seg < kMaxJpegSegments; ++seg) {
    unsigned char mk[2];
    if (src.read_at(pos, mk, 2) != 2 || mk[0] != 0xFF) return std::nullopt;
    // FF FF is padding before a marker: step one byte and read again.
    if (mk[1] == 0xFF) {  // fill byte
      pos += 1;
      continue;
    }
    pos += 2;
    unsigned char marker = mk[1];
    // End of image or start of scan ends the search, since the header segments that could hold
    // Exif come before the image data.
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
    // The RSTn markers and 0x01 carry no length field, so the walk goes straight to the next
    // marker.
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
    unsigned char lb[2];
    if (src.read_at(pos, lb, 2) != 2) return std::nullopt;
    // The big-endian length includes its own two bytes, so below 2 is malformed; pos += len lands
    // on the next marker.
    std::size_t len = (std::size_t(lb[0]) << 8) | lb[1];
    if (len < 2) return std::nullopt;
    if (marker == 0xE1 && len >= 8) {
      unsigned char id[6];
      // The TIFF data starts after "Exif" and two NULs, so the base is pos + 8 and the limit len -
      // 8: a segment length of 100 gives 92 bytes of TIFF.
      if (src.read_at(pos + 2, id, 6) == 6 && std::memcmp(id, "Exif\0\0", 6) == 0)
        return TiffBlock::parse(src, pos + 8, len - 8, max_chain);
    }
    pos += len;
  }
  return std::nullopt;
}

// Turns an Exif date-time text of the form "YYYY:MM:DD HH:MM:SS" into seconds since midnight.
// Unusable text gives 0.
std::uint64_t time_of_day_from_text(std::string_view raw) {
  // Invalid UTF-8 would become U+FFFD, which is neither white space, a separator
  // nor a digit: the bytes can be read as they are, without a decoded copy.
  const char* ws = " \t\n\v\f\r";
  auto b = raw.find_first_not_of(ws);
  if (b == std::string_view::npos) return 0;
  auto e = raw.find_last_not_of(ws);
  std::string_view t = raw.substr(b, e - b + 1);

  std::string_view pieces[6];
  std::size_t count = 0, start = 0;
  // Splitting stops at the sixth piece, which ends at the next ':' or ' ', so any text after the
  // seconds is ignored.
  for (std::size_t i = 0; i <= t.size() && count < 6; ++i) {
    if (i == t.size() || t[i] == ':' || t[i] == ' ') {
      pieces[count++] = t.substr(start, i - start);
      start = i + 1;
    }
  }
  if (count < 6) return 0;
  auto parse = [](std::string_view p) -> std::uint64_t {
    if (!p.empty() && p[0] == '+') p.remove_prefix(1);
    if (p.empty()) return 0;
    std::uint64_t v = 0;
    for (char c : p) {
      // A non-digit, or a value over 32 bits, makes only that piece 0, not the whole result.
      if (c < '0' || c > '9') return 0;
      v = v * 10 + std::uint64_t(c - '0');
      if (v > 0xFFFFFFFFu) return 0;  // does not fit the 32-bit field
    }
    return v;
  };
  // Only hour, minute and second count, without range checks: "13:45:30" gives 13·3600 + 45·60 +
  // 30 = 49530.
  return parse(pieces[3]) * 3600 + parse(pieces[4]) * 60 + parse(pieces[5]);
}

std::optional<ExifDirectory> find_exif_directory(ByteSource& src) {
  // A CR3 keeps the Exif directory as the first IFD of its own TIFF block in CMT2, so only that
  // one IFD is read.
  if (auto cr3 = find_cr3_layout(src, Cr3Walk::Metadata); cr3 && cr3->cmt2) {
    auto block = TiffBlock::parse(src, cr3->cmt2->offset, cr3->cmt2->length, 1);
    if (block) {
      // The first IFD is copied out before the block is moved into the result.
      Ifd first = block->chain()[0];
      return ExifDirectory{std::move(*block), std::move(first)};
    }
  }
  // The Exif directory hangs off IFD0: the rest of the chain (thumbnails, often
  // far into a raw) is not read.
  auto block = find_exif(src, 1);
  if (!block || !block->exif()) return std::nullopt;
  // take_exif moves the Exif IFD out before the block itself is moved into the result.
  Ifd ex = block->take_exif();
  return ExifDirectory{std::move(*block), std::move(ex)};
}

StillValues read_still_values(ByteSource& src) {
  StillValues v;
  auto dir = find_exif_directory(src);
  if (!dir) return v;
  const TiffBlock* block = &dir->block;
  const Ifd& ex = dir->ifd;
  if (const Entry* e = ex.find(tag::kExposureTime)) {
    auto r = block->rationals(*e);
    // A zero denominator leaves exposure at its default.
    if (r && !r->empty() && (*r)[0].den != 0) v.exposure = double((*r)[0].num) / double((*r)[0].den);
  }
  if (const Entry* e = ex.find(tag::kDateTimeOriginal)) {
    auto s = block->ascii(*e);
    // Only the first string of the ASCII value is parsed.
    if (s && !s->empty()) v.time_of_day = time_of_day_from_text((*s)[0]);
  }
  return v;
}

StillValues read_still_values(const std::filesystem::path& path, std::uint64_t* bytes_read) {
  auto src = FileSource::open(path);
  if (!src) return {};
  return read_still_values(*src, bytes_read);
}

StillValues read_still_values(FileSource& src, std::uint64_t* bytes_read) {
  // The cast picks the ByteSource overload, which does the parsing. Here this source's running
  // byte count is then added to *bytes_read, so one counter can total several files.
  StillValues v = read_still_values(static_cast<ByteSource&>(src));
  if (bytes_read) *bytes_read += src.bytes_read();
  return v;
}

// A file that cannot be opened gives a default StillValues, and so the default exposure.
double read_exposure(const std::filesystem::path& path) { return read_still_values(path).exposure; }

}  // namespace kestrelbay::sorter::exif
