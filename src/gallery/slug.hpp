#pragma once
// Guest-gallery addresses guessed from a shoot address.
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrelbay::gallery {

// Lower-cased ASCII letters and digits of the address, runs of anything else
// turned into one "-", apostrophes dropped; never a leading, trailing or doubled "-".
std::string slugify(std::string_view address);

// "{base}/{slug}" for n below 2, else "{base}/{slug}-{n}".
std::string url_for(std::string_view base, std::string_view slug, std::uint32_t n);

}  // namespace kestrelbay::gallery
