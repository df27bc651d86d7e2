// The update signature comes from the network: any text must parse or fail
// cleanly, and nothing parsed may verify against a key it was not made with.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/minisign.hpp"

using namespace kestrelbay::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_public_key(text);
  auto sig = parse_signature(text);
  if (!sig.ok()) return 0;
  PublicKey key;  // all zeros: no signature can match it
  key.key_id = sig->key_id;
  bool done = false;
  auto result = verify(key, *sig, [&](unsigned char* buf, std::size_t n) -> kestrelbay::Result<std::size_t> {
    if (done || n == 0) return std::size_t{0};
    done = true;
    buf[0] = 'x';
    return std::size_t{1};
  });
  if (result.ok()) std::abort();
  return 0;
}
