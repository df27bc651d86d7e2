/*
 * Finds the JPEG previews a raw file carries. embedded_jpeg_candidates collects them from offsets
 * given by the TIFF directories and from a CR3's preview boxes. read_candidate checks each range
 * fits the file and starts with FF D8. smallest_embedded_jpeg picks the shortest candidate.
 * largest_embedded_jpeg instead scans a byte buffer for FF D8 FF ... FF D9 runs.
 */
#include "sorter/embedded_jpeg.hpp"

#include <algorithm>

#include "sorter/cr3_boxes.hpp"

namespace kestrelbay::sorter {
namespace {

constexpr std::uint64_t kMaxEmbeddedLength = 29'999'999;
constexpr std::size_t kDirectoriesLooked = 4;
constexpr std::size_t kMinStream = 8192;

std::optional<std::string> read_candidate(exif::ByteSource& src, std::uint64_t offset, std::uint64_t length) {
  // A zero length, or one over kMaxEmbeddedLength, is refused before any allocation. The bounds
  // test subtracts instead of adding, so offset + length cannot wrap.
  if (length < 1 || length > kMaxEmbeddedLength) return std::nullopt;
  if (offset > src.size() || length > src.size() - offset) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(length), '\0');
  if (src.read_at(offset, bytes.data(), bytes.size()) != bytes.size()) return std::nullopt;
  // The data must begin with the JPEG start-of-image marker FF D8.
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xD8)
    return std::nullopt;
  return bytes;
}

}  // namespace

std::vector<std::string> embedded_jpeg_candidates(exif::ByteSource& src) {
  std::vector<std::string> found;
  if (auto block = exif::find_exif(src)) {
    const auto& chain = block->chain();
    for (std::size_t i = 0; i < chain.size() && i < kDirectoriesLooked; ++i) {
      const exif::Ifd& ifd = chain[i];
      const exif::Entry* off = ifd.find(exif::tag::kJpegOffset);
      const exif::Entry* len = ifd.find(exif::tag::kJpegLength);
      // An IFD without the JPEG offset and length tags falls back to its strip tags. Only the
      // first value of either is used.
      if (!off || !len) {
        off = ifd.find(exif::tag::kStripOffsets);
        len = ifd.find(exif::tag::kStripByteCounts);
      }
      if (!off || !len) continue;
      auto o = block->first_unsigned(*off);
      auto l = block->first_unsigned(*len);
      if (!o || !l) continue;
      // Offsets count from the start of the file, as raw files store them.
      if (auto bytes = read_candidate(src, *o, *l)) found.push_back(std::move(*bytes));
    }
  }
  if (auto cr3 = exif::find_cr3_layout(src))
    for (const auto& r : cr3->previews)
      if (auto bytes = read_candidate(src, r.offset, r.length)) found.push_back(std::move(*bytes));
  return found;
}

std::optional<std::string> smallest_embedded_jpeg(exif::ByteSource& src) {
  auto found = embedded_jpeg_candidates(src);
  if (found.empty()) return std::nullopt;
  // stable_sort keeps file order among equal sizes, so of two same-size previews the earlier one
  // is returned.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
  return std::move(found.front());
}

std::optional<std::string> largest_embedded_jpeg(std::string_view bytes) {
  const std::string_view view = bytes.substr(0, std::min(bytes.size(), kJpegSearchLimit));
  const std::size_t limit = view.size();
  if (bytes.size() < 4) return std::nullopt;
  std::size_t best_at = 0, best_len = 0;
  std::size_t i = 0;
  while (i + 3 < limit) {
    std::size_t start = view.find("\xFF\xD8\xFF", i);
    if (start == std::string_view::npos || start + 3 >= limit) break;
    // The end marker is searched from start + 2, so the opening FF D8 cannot be taken for it; the
    // first FF D9 after that ends the stream.
    std::size_t end = view.find("\xFF\xD9", start + 2);
    if (end == std::string_view::npos) break;
    std::size_t len = end + 2 - start;
    if (len >= kMinStream && len > best_len) {
      best_at = start;
      best_len = len;
    }
    // Scanning resumes after this end marker, so streams never overlap. For example, a 10000-byte
    // stream beats a later 9000-byte one, and a stream under 8192 bytes is never chosen.
    i = end + 2;
  }
  if (best_len == 0) return std::nullopt;
  return std::string(view.substr(best_at, best_len));
}

}  // namespace kestrelbay::sorter
