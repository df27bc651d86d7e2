#pragma once
// Reading the "/stream" query string and the request headers that shape a file
// answer (byte ranges, HTTP dates). Pure functions: they parse outside input.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/text.hpp"

namespace kestrelbay::video_server {

struct VideoQuery {
  std::string path;
};

// Reads the query string (without "?") as a form-encoded map; keys other than
// "path" are ignored. Errors: "missing field `path`", "duplicate field `path`".
Result<VideoQuery> parse_video_query(std::string_view query);

// One Range header measured against a file of `size` bytes.
struct ByteRange {
  enum class Kind {
    Ignore,         // not a byte range request: answer the whole file
    Satisfiable,    // serve [first, last]
    Unsatisfiable,  // 416 with "bytes */size"
    Multipart,      // several ranges: 416, not served
  };
  Kind kind = Kind::Ignore;
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};
ByteRange parse_byte_range(std::string_view header, std::uint64_t size);

// IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string format_http_date(std::int64_t unix_secs);
// Accepts IMF-fixdate and the two obsolete forms (RFC 850, asctime); nullopt
// for anything else, so a malformed date makes its condition be ignored.
std::optional<std::int64_t> parse_http_date(std::string_view text);

}  // namespace kestrelbay::video_server
