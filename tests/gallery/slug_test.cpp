#include <gtest/gtest.h>

#include "gallery/slug.hpp"

namespace kestrelbay::gallery {
namespace {

TEST(Slugify, AddressToSlug) {
  const std::pair<const char*, const char*> cases[] = {
      {"1234 Elm Street", "1234-elm-street"},
      {"12 O'Brien Way", "12-obrien-way"},                   // an apostrophe joins, no separator
      {"12 O\u2019Brien Way", "12-o-brien-way"},             // a typographic one separates
      {"5 Main St., Austin,  TX", "5-main-st-austin-tx"},    // runs of spaces, commas, dots: one "-"
      {"  ...#12 Elm!!  ", "12-elm"},                        // nothing at either end
      {"'12 Elm'", "12-elm"},
      {"A-B--C", "a-b-c"},
      {"MAIN STREET", "main-street"},
      {"12 Caf\u00E9 Lane", "12-caf-lane"},                  // an accented letter separates
      {"R\u00E9sum\u00E9", "r-sum"},
      {"\u00C9cole 4", "cole-4"},                            // even when it begins the address
      {"\u212A Street", "k-street"},                         // the Kelvin sign lower-cases to ASCII k
      {"\u0130stanbul", "i-stanbul"},                        // I with dot: i and a combining dot
      {"\u00DFtrasse 1", "trasse-1"},                        // sharp s stays non-ASCII
      {"\uFF21\uFF22 1", "1"},                               // full-width letters are not ASCII
      {"12\tElm\nSt", "12-elm-st"},
      {"", ""},
      {"  , . ' ", ""},
      {"\u00E9\u00E8", ""},
      {"''", ""},
      {"\xFF" "12", "12"},                                   // a broken byte is just a separator
  };
  for (const auto& [address, slug] : cases) EXPECT_EQ(slugify(address), slug) << address;
}

TEST(UrlFor, BareSlugThenNumberedSuffixes) {
  const std::string base = "https://site.test/dashboard/guest";
  EXPECT_EQ(url_for(base, "12-elm", 0), base + "/12-elm");
  EXPECT_EQ(url_for(base, "12-elm", 1), base + "/12-elm");
  EXPECT_EQ(url_for(base, "12-elm", 2), base + "/12-elm-2");
  EXPECT_EQ(url_for(base, "12-elm", 15), base + "/12-elm-15");
  EXPECT_EQ(url_for(base, "", 1), base + "/");
}

}  // namespace
}  // namespace kestrelbay::gallery
