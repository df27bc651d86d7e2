#pragma once
// What a guest-gallery page and its preview image tell about the gallery. The
// page is outside input: every reader takes any text and gives a value or none.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrelbay::gallery {

// The text after the first `marker` up to the first `end` after it.
std::optional<std::string_view> extract_between(std::string_view text, std::string_view marker, char end);

// Replaces, in this order and one pass each: &amp; &#39; &#039; &apos; &quot; &lt; &gt;.
std::string html_unescape(std::string_view text);

// The first run of ASCII digits between "\"galleryId\"" and the next "]".
std::optional<std::uint64_t> parse_gallery_id(std::string_view page);
// The og:title value before " | ", trimmed, unescaped; none when empty.
std::optional<std::string> parse_address(std::string_view page);
// The og:image value when it is an absolute http(s) address, unescaped.
std::optional<std::string> parse_preview_image(std::string_view page);

// The calendar date ("%Y-%m-%d") of an RFC 2822 date and time, in the offset the
// value names; none when the value is not a valid date and time.
std::optional<std::string> rfc2822_date(std::string_view value);

}  // namespace kestrelbay::gallery
