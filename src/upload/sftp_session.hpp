#pragma once
// SFTP over an SSH session (libssh2).
#include <filesystem>
#include <memory>

#include "upload/session.hpp"

namespace kestrelbay::upload {

// Opens and authenticates an SSH session for SFTP. Host keys are trusted on first
// use and kept in `known_hosts`; a changed key is refused before the password is sent.
// `untrusted`, when given, is set when that refusal was the reason of the failure.
Result<std::unique_ptr<RemoteSession>> make_sftp_session(const ConnectParams& params,
                                                         const std::filesystem::path& known_hosts,
                                                         bool* untrusted = nullptr);

}  // namespace kestrelbay::upload
