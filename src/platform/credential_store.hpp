#pragma once
// Passwords in the system's credential store (the Secret Service on Linux),
// one entry per server login. There is no fallback to a file: when no keyring
// answers, the caller gets an error and nothing is written anywhere.
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace kestrelbay::platform {

struct CredentialKey {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
};

Result<void> store_password(const CredentialKey& key, const std::string& password);
// Nothing when no entry matches the key exactly.
Result<std::optional<std::string>> lookup_password(const CredentialKey& key);
// Deleting a missing entry succeeds.
Result<void> delete_password(const CredentialKey& key);

}  // namespace kestrelbay::platform
