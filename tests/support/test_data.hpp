#pragma once
// Fixture bytes and their digests, for tests that compare what arrived.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrelbay::testing {

// n pseudo-random bytes, the same for the same seed.
std::string random_bytes(std::size_t n, unsigned seed = 7);
// SHA-256 in lower-case hex.
std::string sha256(std::string_view data);
std::string sha256_file(const std::filesystem::path& p);

}  // namespace kestrelbay::testing
