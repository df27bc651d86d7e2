#pragma once
// A small TIFF/EXIF reader that touches only the header structures of a file:
// the container's markers, the IFD chain and the values asked for. It never
// loads image data, so a 50 MB raw costs a few kilobytes of reads.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrelbay::sorter::exif {

// Random-access bytes; a short read means the end was reached.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::size_t read_at(std::uint64_t offset, void* out, std::size_t n) = 0;
  virtual std::uint64_t size() const = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::size_t read_at(std::uint64_t offset, void* out, std::size_t n) override;
  std::uint64_t size() const override { return bytes_.size(); }

 private:
  std::string_view bytes_;
};

// A file read through one 8 KiB buffer with positioned reads.
class FileSource final : public ByteSource {
 public:
  static constexpr std::size_t kBufferSize = 8192;
  // nullopt when the file cannot be opened.
  static std::optional<FileSource> open(const std::filesystem::path& path);
  // Takes over an open regular file of `size` bytes. `scratch`, when given, is a
  // caller's kBufferSize bytes used as the buffer (one for a whole folder).
  // `first_fill` bounds the first read into the buffer (later ones fill it whole):
  // a caller that knows how far the headers of such files reach reads no further.
  static FileSource adopt(int fd, std::uint64_t size, unsigned char* scratch = nullptr,
                          std::size_t first_fill = kBufferSize) {
    FileSource f(fd, size);
    f.scratch_ = scratch;
    f.fill_ = first_fill == 0 || first_fill > kBufferSize ? kBufferSize : first_fill;
    return f;
  }
  FileSource(FileSource&& other) noexcept;
  FileSource& operator=(FileSource&&) = delete;
  ~FileSource() override;

  std::size_t read_at(std::uint64_t offset, void* out, std::size_t n) override;
  std::uint64_t size() const override { return size_; }
  // Bytes asked of the system so far.
  std::uint64_t bytes_read() const { return bytes_read_; }
  // One past the furthest byte asked of this source so far.
  std::uint64_t reach() const { return reach_; }

 private:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t bytes_read_ = 0;
  std::uint64_t reach_ = 0;
  std::size_t fill_ = kBufferSize;
  std::unique_ptr<unsigned char[]> buf_;  // kBufferSize, made on the first small read
  unsigned char* scratch_ = nullptr;
  std::uint64_t buf_start_ = 0;
  std::size_t buf_len_ = 0;
};

enum class ByteOrder { Little, Big };

// TIFF field types used by callers.
enum FieldType : std::uint16_t {
  kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7, kSRational = 10
};

namespace tag {
inline constexpr std::uint16_t kStripOffsets = 0x0111;
inline constexpr std::uint16_t kOrientation = 0x0112;
inline constexpr std::uint16_t kStripByteCounts = 0x0117;
inline constexpr std::uint16_t kSubIfds = 0x014A;
inline constexpr std::uint16_t kJpegOffset = 0x0201;
inline constexpr std::uint16_t kJpegLength = 0x0202;
inline constexpr std::uint16_t kExposureTime = 0x829A;
inline constexpr std::uint16_t kExifIfd = 0x8769;
inline constexpr std::uint16_t kDateTimeOriginal = 0x9003;
}  // namespace tag

struct Entry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  // Where the value lies, relative to the TIFF header (inline values included).
  std::uint32_t value_offset = 0;
};

struct Ifd {
  std::uint32_t offset = 0;
  std::vector<Entry> entries;
  const Entry* find(std::uint16_t t) const;
};

struct Rational {
  std::uint32_t num = 0;
  std::uint32_t den = 0;
};

// One TIFF structure inside a source: the header, the IFD0 chain and the Exif
// directory of IFD0. Values are read on demand.
class TiffBlock {
 public:
  // `base` is where the TIFF header starts, `limit` how many bytes belong to it;
  // at most `max_chain` IFDs of the chain are read.
  static std::optional<TiffBlock> parse(ByteSource& src, std::uint64_t base, std::uint64_t limit,
                                        std::size_t max_chain = 32);

  ByteOrder order() const { return order_; }
  std::uint64_t base() const { return base_; }
  // IFD0, IFD1, ... as linked by their next-IFD offsets.
  const std::vector<Ifd>& chain() const { return chain_; }
  const Ifd* exif() const { return exif_ ? &*exif_ : nullptr; }
  // Moves the Exif directory out (exif() is null after); an empty one without it.
  Ifd take_exif() {
    Ifd out = exif_ ? std::move(*exif_) : Ifd{};
    exif_.reset();
    return out;
  }
  // Any other IFD (SubIFDs, maker structures), by its offset.
  std::optional<Ifd> read_ifd(std::uint32_t offset) const;

  // The raw value bytes; nullopt when out of bounds or larger than max_bytes.
  std::optional<std::vector<unsigned char>> value_bytes(const Entry& e, std::size_t max_bytes = 65536) const;
  // Typed views; nullopt when the entry has another type.
  std::optional<std::vector<Rational>> rationals(const Entry& e) const;
  std::optional<std::vector<std::string>> ascii(const Entry& e) const;
  // BYTE, SHORT or LONG values widened.
  std::optional<std::vector<std::uint32_t>> unsigned_ints(const Entry& e) const;
  // The first of those values alone (a strip table may be long); nullopt when empty.
  std::optional<std::uint32_t> first_unsigned(const Entry& e) const;

 private:
  TiffBlock(ByteSource& src, std::uint64_t base, std::uint64_t limit, ByteOrder order)
      : src_(&src), base_(base), limit_(limit), order_(order) {}
  bool read(std::uint64_t rel, void* out, std::size_t n) const;
  std::uint16_t u16(const unsigned char* p) const;
  std::uint32_t u32(const unsigned char* p) const;

  ByteSource* src_;
  std::uint64_t base_;
  std::uint64_t limit_;
  ByteOrder order_;
  std::vector<Ifd> chain_;
  std::optional<Ifd> exif_;
};

// Finds the main TIFF structure of a JPEG (APP1 "Exif"), a TIFF-based raw file
// or a CR3 raw (its CMT1 box). Other containers answer nullopt.
// `max_chain` as for TiffBlock::parse: 1 when only IFD0 and its Exif directory matter.
std::optional<TiffBlock> find_exif(ByteSource& src, std::size_t max_chain = 32);

// The Exif directory and the block its values are read through: in JPEG and
// TIFF files the one IFD0 points at; in a CR3 the first IFD of its CMT2 box.
struct ExifDirectory {
  TiffBlock block;
  Ifd ifd;
};
std::optional<ExifDirectory> find_exif_directory(ByteSource& src);

// What the folder scan needs of a still. Zero when absent.
struct StillValues {
  double exposure = 0.0;         // seconds
  std::uint64_t time_of_day = 0;  // seconds since midnight
};

StillValues read_still_values(ByteSource& src);
// Zero values when the file cannot be opened. `bytes_read` receives the cost.
StillValues read_still_values(const std::filesystem::path& path, std::uint64_t* bytes_read = nullptr);
StillValues read_still_values(FileSource& src, std::uint64_t* bytes_read);
double read_exposure(const std::filesystem::path& path);

// "YYYY:MM:DD HH:MM:SS" to seconds since midnight, 0 when it has fewer than six pieces.
std::uint64_t time_of_day_from_text(std::string_view text);

}  // namespace kestrelbay::sorter::exif
