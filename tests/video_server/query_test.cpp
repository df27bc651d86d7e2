/*
 * Table-driven unit tests for the parsing helpers behind the video server: the query string's
 * path, a Range header measured against a file size, HTTP dates, and extension-to-media-type
 * lookup. Each test lists cases in a local array and loops over them, streaming the input into
 * each failure message so a broken row is named.
 */
#include <gtest/gtest.h>

#include "video_server/query.hpp"
#include "video_server/stream_video.hpp"

namespace kestrelbay::video_server {
namespace {

// A key with no '=' still counts as present and yields an empty path, and only the first '='
// splits key from value, so "path=a=b" keeps "a=b".
TEST(VideoQuery, DecodesFormEncodedPath) {
  struct Case {
    const char* query;
    const char* path;
  };
  const Case cases[] = {
      {"path=%2Ftmp%2Fa%20b.mp4", "/tmp/a b.mp4"},
      {"path=/tmp/a+b.mp4", "/tmp/a b.mp4"},          // a plus sign is a space
      {"path=/tmp/a%2Bb.mp4", "/tmp/a+b.mp4"},        // an encoded one is a plus
      {"path=/t/%C3%A9%E5%B1%B1.mov", "/t/\xC3\xA9\xE5\xB1\xB1.mov"},
      {"path=/t/100%.mp4", "/t/100%.mp4"},            // stray percent kept
      {"path=/t/a%4", "/t/a%4"},
      {"path=/t/a%zz", "/t/a%zz"},
      {"path=/t/%FF.mp4", "/t/\xEF\xBF\xBD.mp4"},     // not UTF-8: U+FFFD
      {"x=1&&path=/a.mp4&t=9", "/a.mp4"},            // other keys ignored
      {"pa%74h=/a.mp4", "/a.mp4"},                    // keys are decoded too
      {"path", ""},
      {"path=a=b", "a=b"},
  };
  // ASSERT ends the whole test at the first failed parse, since q->path would otherwise read a
  // missing value.
  for (const auto& c : cases) {
    auto q = parse_video_query(c.query);
    ASSERT_TRUE(q) << c.query << ": " << q.error();
    EXPECT_EQ(q->path, c.path) << c.query;
  }
}

// Keys match exactly after decoding, so a longer key, another case or the word used as a value all
// give the same missing-field error; a second path is refused outright, so neither copy wins.
TEST(VideoQuery, RefusesMissingOrDuplicatePath) {
  for (const char* query : {"", "paths=/a.mp4", "Path=/a.mp4", "x=path"}) {
    auto q = parse_video_query(query);
    ASSERT_FALSE(q) << query;
    EXPECT_EQ(q.error(), "missing field `path`");
  }
  auto dup = parse_video_query("path=/a.mp4&path=/etc/passwd");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "duplicate field `path`");
}

// First and last are inclusive offsets clipped to size-1, checked only for Satisfiable rows.
// Worked: bytes=-500 on 5000 bytes gives 5000-500=4500 to 4999. An end past the file, even one
// beyond 64 bits, clips to 4999; a start at or past the size, a reversed range, a zero suffix or
// any range on an empty file is Unsatisfiable.
TEST(ByteRangeHeader, MeasuresAgainstTheFileSize) {
  using K = ByteRange::Kind;
  struct Case {
    const char* header;
    std::uint64_t size;
    K kind;
    std::uint64_t first, last;
  };
  const Case cases[] = {
      {"bytes=0-", 5000, K::Satisfiable, 0, 4999},
      {"bytes=1000-1999", 5000, K::Satisfiable, 1000, 1999},
      {"bytes=4999-", 5000, K::Satisfiable, 4999, 4999},
      {"bytes=4000-9000", 5000, K::Satisfiable, 4000, 4999},
      {"bytes=-500", 5000, K::Satisfiable, 4500, 4999},
      {"bytes=-9999", 5000, K::Satisfiable, 0, 4999},
      {"bytes=0-99999999999999999999999", 5000, K::Satisfiable, 0, 4999},
      {"BYTES = 7-7 ,", 5000, K::Satisfiable, 7, 7},
      {"bytes=5000-", 5000, K::Unsatisfiable, 0, 0},
      {"bytes=6000-7000", 5000, K::Unsatisfiable, 0, 0},
      {"bytes=99999999999999999999999-", 5000, K::Unsatisfiable, 0, 0},
      {"bytes=100-50", 5000, K::Unsatisfiable, 0, 0},
      {"bytes=-0", 5000, K::Unsatisfiable, 0, 0},
      {"bytes=-", 5000, K::Unsatisfiable, 0, 0},
      {"bytes=abc", 5000, K::Unsatisfiable, 0, 0},
      {"bytes=+1-2", 5000, K::Unsatisfiable, 0, 0},
      {"bytes=", 5000, K::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, K::Unsatisfiable, 0, 0},
      {"bytes=-1", 0, K::Unsatisfiable, 0, 0},
      {"bytes=0-1,2-3", 5000, K::Multipart, 0, 0},
      {"bytes=0-1, 9000-", 5000, K::Multipart, 0, 0},
      {"items=0-1", 5000, K::Ignore, 0, 0},
      {"0-1", 5000, K::Ignore, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = parse_byte_range(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    if (c.kind == K::Satisfiable) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.last, c.last) << c.header;
    }
  }
}

// Formatting writes only the first form; parsing takes all three, and a format-then-parse round
// trip must return the same seconds. A missing zone, an impossible day, unknown names, hour 25 and
// an unpadded day are refused, not normalised.
TEST(HttpDate, FormatsAndReadsAllThreeForms) {
  EXPECT_EQ(format_http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(format_http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parse_http_date("Sun Nov  6 08:49:37 1994"), 784111777);
  for (std::int64_t t : {std::int64_t{0}, std::int64_t{951782400} /* 2000-02-29 */, std::int64_t{4102444799}})
    EXPECT_EQ(parse_http_date(format_http_date(t)), t) << t;
  for (const char* bad : {"", "yesterday", "Sun, 06 Nov 1994 08:49:37", "Sun, 31 Feb 1994 08:49:37 GMT",
                          "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT",
                          "Sun, 6 Nov 1994 08:49:37 GMT", "Xyz, 06 Nov 1994 08:49:37 GMT"})
    EXPECT_FALSE(parse_http_date(bad)) << bad;
}

// Lookup takes the extension without its dot, ignores case, and gives an empty string for anything
// outside the table, the empty extension included.
TEST(VideoContentType, FollowsTheMediaTypeTableWithoutCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"mp4", "video/mp4"},         {"MP4", "video/mp4"},       {"m4v", "video/x-m4v"},
      {"mov", "video/quicktime"},   {"avi", "video/x-msvideo"}, {"mkv", "video/x-matroska"},
      {"WebM", "video/webm"},       {"ogg", "audio/ogg"},       {"txt", ""},
      {"mp3", ""},                  {"", ""},
  };
  for (const auto& [ext, type] : cases) EXPECT_EQ(video_content_type(ext), type) << ext;
}

}  // namespace
}  // namespace kestrelbay::video_server
