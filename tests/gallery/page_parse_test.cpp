/*
 * Pins the text parsers used on gallery pages: text between a marker and an end character, a fixed
 * set of HTML entities, the gallery id, the og:title address, the og:image address and the
 * calendar day of an RFC 2822 date. Each test is a table of inputs and expected results, where
 * nullopt means the input is refused.
 */
#include <gtest/gtest.h>

#include "gallery/page_parse.hpp"

namespace kestrelbay::gallery {
namespace {

TEST(ExtractBetween, FirstMarkerToFirstEndAfterIt) {
  // The end is sought only after the first marker, so [y] is never reached; an empty span gives an
  // empty string, while a missing marker or end gives nullopt.
  EXPECT_EQ(extract_between("a[x]b[y]", "[", ']'), "x");
  EXPECT_EQ(extract_between("]a[x]", "[", ']'), "x") << "an end before the marker does not count";
  EXPECT_EQ(extract_between("a[]", "[", ']'), "");
  EXPECT_EQ(extract_between("a[x", "[", ']'), std::nullopt);
  EXPECT_EQ(extract_between("ax]", "[", ']'), std::nullopt);
}

TEST(HtmlUnescape, SevenEntitiesOnePassEachInOrder) {
  // The expectations fit seven whole-string replacements made one after another with &amp; first:
  // &amp;lt; becomes &lt; and then <, while &amp;amp;lt; only becomes &amp;lt;, which holds no
  // &lt; for the later steps to find.
  const std::pair<const char*, const char*> cases[] = {
      {"Smith &amp; Sons", "Smith & Sons"},
      {"O&#39;Brien &#039;x&#039; &apos;y&apos;", "O'Brien 'x' 'y'"},
      {"&quot;a&quot; &lt;b&gt;", "\"a\" <b>"},
      {"&amp;amp;", "&amp;"},   // escaped twice: one step, one pass
      {"&amp;lt;", "<"},        // the ampersand first, then the entity it freed
      {"&amp;amp;lt;", "&amp;lt;"},
      {"&nbsp;&#x27;&#34;&AMP;", "&nbsp;&#x27;&#34;&AMP;"},  // nothing else is replaced
      {"&&amp;", "&&"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(html_unescape(in), out) << in;
}

TEST(ParseGalleryId, FirstDigitRunBeforeTheBracket) {
  // After the quoted galleryId marker, the text up to the first ] must hold a digit run, read as a
  // 64-bit value: in id-0077-b that run is 0077, giving 77, and 18446744073709551616 is one past
  // the largest value, so it gives nullopt.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {R"({"props":{"galleryId":48213,"x":[1]}})", 48213},
      {R"(["galleryId","48213"])", 48213},
      {R"("galleryId": "id-0077-b"])", 77},
      {R"("galleryId":18446744073709551615])", 18446744073709551615ull},
      {R"("galleryId":18446744073709551616])", std::nullopt},  // too large for 64 bits
      {R"("galleryId":"none"])", std::nullopt},
      {R"("galleryId":12)", std::nullopt},                      // no closing bracket
      {R"("galleryId"] 12])", std::nullopt},                    // the bracket comes first
      {R"(galleryId: 12])", std::nullopt},                      // the marker needs its quotes
      {R"(<p>12</p>)", std::nullopt},
  };
  for (const auto& [page, id] : cases) EXPECT_EQ(parse_gallery_id(page), id) << page;
}

TEST(ParseAddress, TitleBeforeTheSeparatorTrimmed) {
  // The title is cut at the first separator, and a bare | as in 12 Elm|St does not split; the rest
  // is trimmed of Unicode white space and unescaped once, and an empty result gives nullopt. The
  // attribute must use double quotes and be closed.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"(<meta property="og:title" content="12 Elm St, Austin, TX | Tallowmere Media">)", "12 Elm St, Austin, TX"},
      {R"(<meta property="og:title" content="12 Elm St | A | B">)", "12 Elm St"},
      {R"(<meta property="og:title" content="12 Elm St">)", "12 Elm St"},
      {R"(<meta property="og:title" content="12 Elm|St">)", "12 Elm|St"},
      {R"(<meta property="og:title" content="   ">)", std::nullopt},
      {R"(<meta property="og:title" content=" | Tallowmere">)", std::nullopt},
      {"<meta property=\"og:title\" content=\"\u00A0 12 Elm \u3000 | x\">", "12 Elm"},  // Unicode white space
      {R"(<meta property="og:title" content="Smith &amp;amp; Sons &amp;lt;3">)", "Smith &amp; Sons <3"},
      {R"(<meta property="og:title" content="O&#39;Brien Way">)", "O'Brien Way"},
      {R"(<meta property='og:title' content='12 Elm'>)", std::nullopt},
      {R"(<meta property="og:title" content="12 Elm)", std::nullopt},
  };
  for (const auto& [page, address] : cases) EXPECT_EQ(parse_address(page), address) << page;
}

TEST(ParsePreviewImage, AbsoluteHttpAddressesOnly) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"(<meta property="og:image" content="https://cdn.test/a.jpg?w=1&amp;h=2">)", "https://cdn.test/a.jpg?w=1&h=2"},
      {R"(<meta property="og:image" content="http://cdn.test/a.jpg">)", "http://cdn.test/a.jpg"},
      {R"(<meta property="og:image" content="//cdn.test/a.jpg">)", std::nullopt},
      {R"(<meta property="og:image" content="/a.jpg">)", std::nullopt},
      {R"(<meta property="og:image" content="HTTPS://cdn.test/a.jpg">)", std::nullopt},
      {R"(<meta property="og:image:width" content="1200">)", std::nullopt},
      {R"(<title>no tag</title>)", std::nullopt},
  };
  for (const auto& [page, image] : cases) EXPECT_EQ(parse_preview_image(page), image) << page;
}

TEST(Rfc2822Date, CalendarDateInTheValuesOwnOffset) {
  // Rules read from the table: day, month and zone names match in any letter case, a day name must
  // agree with the date, February 29 needs a leap year, hours run to 23 and minutes to 59 while
  // seconds may reach 60, a numeric zone needs four digits with minutes under 60, J is refused
  // while Z is accepted, 97 means 1997 and 24 means 2024, and nothing may follow the zone.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Tue, 31 Dec 2024 23:30:00 GMT", "2024-12-31"},
      {"Tue, 31 Dec 2024 23:30:00 -0600", "2024-12-31"},  // the UTC date would be the 1st
      {"Wed, 01 Jan 2025 00:30:00 +0900", "2025-01-01"},  // the UTC date would be the 31st
      {"31 Dec 2024 23:30 +0000", "2024-12-31"},           // no day name, no seconds
      {"tue, 3 dec 2024 01:02:03 ut", "2024-12-03"},
      {"Sat, 29 Feb 2020 12:00:00 EST", "2020-02-29"},
      {"Fri, 07 Mar 97 08:00:00 Z", "1997-03-07"},         // two-digit year, military zone
      {"Thu, 07 Mar 24 08:00:00 GMT", "2024-03-07"},
      {"Tue, 31 Dec 2024 23:59:60 GMT", "2024-12-31"},     // leap second
      {"  Tue ,31 Dec 2024 23:30:00 GMT  ", "2024-12-31"},
      {"Mon, 31 Dec 2024 23:30:00 GMT", std::nullopt},     // wrong day name
      {"Fri, 29 Feb 2019 12:00:00 GMT", std::nullopt},
      {"Tue, 31 Foo 2024 23:30:00 GMT", std::nullopt},
      {"Tue, 31 Dec 2024 24:00:00 GMT", std::nullopt},
      {"Tue, 31 Dec 2024 23:60:00 GMT", std::nullopt},
      {"Tue, 31 Dec 2024 23:30:00", std::nullopt},          // no zone
      {"Tue, 31 Dec 2024 23:30:00 -06", std::nullopt},
      {"Tue, 31 Dec 2024 23:30:00 +0960", std::nullopt},
      {"Tue, 31 Dec 2024 23:30:00 J", std::nullopt},
      {"Tue, 31 Dec 2024 23:30:00 GMT extra", std::nullopt},
      {"Tue, 31 Dec 20245 23:30:00 GMT", std::nullopt},
      {"2024-12-31T23:30:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [value, date] : cases) EXPECT_EQ(rfc2822_date(value), date) << value;
}

}  // namespace
}  // namespace kestrelbay::gallery
