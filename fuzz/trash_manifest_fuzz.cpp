// The manifest reader takes whatever lies in the Trash folder: it must never
// crash, and whatever it accepts must encode and read back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "storage/trash.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrelbay::storage;
  auto m = parse_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
  auto again = parse_manifest(encode_manifest(m));
  if (again.entries != m.entries) std::abort();
  return 0;
}
