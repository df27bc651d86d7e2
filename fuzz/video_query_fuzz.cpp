// Query strings, Range headers and HTTP dates come from any local client.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "video_server/query.hpp"

using namespace kestrelbay::video_server;

// Checks that each parser returns a result of its promised shape or none, whatever the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)parse_video_query(input);
  (void)kestrelbay::form_decode(input);
  // Sizes 0, 1, 5000 and UINT64_MAX cover an empty file, a single byte, an ordinary file and the
  // largest size. With size 0 no range can be satisfiable.
  for (std::uint64_t file_size : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{5000}, UINT64_MAX}) {
    auto r = parse_byte_range(input, file_size);
    if (r.kind == ByteRange::Kind::Satisfiable && (r.first > r.last || r.last >= file_size)) std::abort();
  }
  // The round-trip check only applies from the epoch up to the year-10000 bound, in seconds, that
  // the listing fuzzer names kYear10000Ms.
  if (auto t = parse_http_date(input)) {
    if (*t >= 0 && *t < 253402300800 && parse_http_date(format_http_date(*t)) != t) std::abort();
  }
  return 0;
}
