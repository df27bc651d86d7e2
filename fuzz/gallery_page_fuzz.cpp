// A guest page, its preview image's Last-Modified and the shoot address are
// outside input: every reader must give a value of its promised shape or none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "gallery/page_parse.hpp"
#include "gallery/slug.hpp"

using namespace kestrelbay::gallery;

namespace {
// Aborts so the fuzzer records a broken promise as a crash.
void check(bool ok) {
  if (!ok) std::abort();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  // Readers that expect text get lossy UTF-8, while slugify and rfc2822_date get the raw bytes.
  const std::string text = kestrelbay::utf8_lossy(raw);

  const std::string slug = slugify(raw);
  // A slug may only contain lowercase ASCII letters, digits and single hyphens, with no hyphen at
  // either end.
  check(slug.empty() || (slug.front() != '-' && slug.back() != '-'));
  check(slug.find("--") == std::string::npos);
  for (char c : slug) check((c >= 'a' && c <= 'z') || is_digit(c) || c == '-');

  // Unescaping may shorten text but never lengthen it.
  check(html_unescape(text).size() <= text.size());
  parse_gallery_id(text);
  if (auto address = parse_address(text)) check(!address->empty());
  // rfind with position 0 is a prefix test: the preview image must start with "http".
  if (auto image = parse_preview_image(text)) check(image->rfind("http", 0) == 0);

  if (auto date = rfc2822_date(raw)) {
    // The result must have the shape YYYY-MM-DD, with hyphens at indexes 4 and 7.
    check(date->size() == 10 && (*date)[4] == '-' && (*date)[7] == '-');
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) check(is_digit((*date)[i]));
    // stoi cannot throw here, because every digit position was checked above.
    const int month = std::stoi(date->substr(5, 2));
    const int day = std::stoi(date->substr(8, 2));
    check(month >= 1 && month <= 12 && day >= 1 && day <= 31);
  }
  return 0;
}
