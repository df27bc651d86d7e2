/*
 * Builds a slug by lower-casing each code point with the root locale. Only ASCII letters and
 * digits are kept, and anything else marks a pending separator.
 */
#include "gallery/slug.hpp"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace kestrelbay::gallery {

std::string slugify(std::string_view address) {
  const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(address.data(), static_cast<int32_t>(address.size())));
  std::string slug;
  bool pending = false;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    i += U16_LENGTH(c);
    // Full lower-casing of the one character: it may give several.
    icu::UnicodeString lowered(c);
    lowered.toLower(icu::Locale::getRoot());
    for (int32_t j = 0; j < lowered.length();) {
      const UChar32 l = lowered.char32At(j);
      j += U16_LENGTH(l);
      // An apostrophe is dropped without marking a separator, so "O'Brien" gives "obrien".
      if (l == u'\'') continue;
      const bool ascii_alnum = (l >= 'a' && l <= 'z') || (l >= 'A' && l <= 'Z') || (l >= '0' && l <= '9');
      if (!ascii_alnum) {
        pending = true;
        continue;
      }
      // The dash is written only before the next kept character, and never at the start. " 12 Main
      // St. " gives "12-main-st".
      if (pending && !slug.empty()) slug.push_back('-');
      slug.push_back(static_cast<char>(l));
      pending = false;
    }
  }
  return slug;
}

std::string url_for(std::string_view base, std::string_view slug, std::uint32_t n) {
  std::string url(base);
  url += '/';
  url += slug;
  // n of 0 and n of 1 both give the bare slug.
  if (n >= 2) url += "-" + std::to_string(n);
  return url;
}

}  // namespace kestrelbay::gallery
