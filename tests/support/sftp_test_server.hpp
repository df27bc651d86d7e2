#pragma once
// What the SFTP tests need of a real server, whichever program it is.
#include <cstdint>
#include <filesystem>
#include <string>

namespace kestrelbay::testing {

class SftpTestServer {
 public:
  virtual ~SftpTestServer() = default;
  virtual const char* name() const = 0;
  virtual bool running() const = 0;
  virtual const std::string& error() const = 0;
  virtual std::uint16_t port() const = 0;
  // The test user of the sshd fixture, unless the server has its own.
  virtual std::string user() const;
  virtual std::string password() const;
  // The upload folder on this machine's disk.
  virtual const std::filesystem::path& root() const = 0;
  // The same folder as a client names it ("" when the session is jailed in it).
  virtual std::string remote_root() const = 0;
  // Hands a file made by the test (as root) to the test user, so SFTP may write it.
  virtual void give_to_user(const std::filesystem::path& p) const;
  virtual std::string log_text() const = 0;
};

}  // namespace kestrelbay::testing
