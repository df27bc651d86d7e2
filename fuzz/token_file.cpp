// token.json is outside input: every byte string must load or fail cleanly, and
// whatever loads must write back to text that reads again as the same list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "calendar_availability/token_store.hpp"
#include "common/text.hpp"

using namespace kestrelbay::calendar_availability;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!kestrelbay::is_valid_utf8(text)) return 0;
  auto loaded = parse_token_text(text);
  if (!loaded.ok()) return 0;
  auto bytes = encode_token_entries(loaded->entries);
  if (!bytes.ok()) std::abort();
  auto again = parse_token_text(*bytes);
  if (!again.ok() || again->rewrite || again->entries != loaded->entries) std::abort();
  return 0;
}
