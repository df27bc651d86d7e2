// LIST and MLSD lines come from the server: each must give a sane entry or none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "upload/listing_parser.hpp"

using namespace kestrelbay::upload;

namespace {

constexpr std::uint64_t kYear10000Ms = 253402300800000ull;

void check(const std::optional<RemoteEntry>& e, std::string_view line) {
  if (!e) return;
  if (e->name.empty() || e->name == "." || e->name == "..") std::abort();
  // The name is taken from the line, never made up.
  if (line.find(e->name) == std::string_view::npos) std::abort();
  if (e->modified_ms >= kYear10000Ms) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (std::string_view line : split_listing_lines(input)) {
    for (std::uint64_t now : {std::uint64_t{0}, std::uint64_t{1735691400}, std::uint64_t{253402300799}})
      check(parse_list_line(line, now), line);
    check(parse_mlsd_line(line), line);
    (void)is_single_component(line);
  }
  return 0;
}
