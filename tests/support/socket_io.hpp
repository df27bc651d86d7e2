#pragma once
// Blocking socket writes for the test servers.
#include <sys/socket.h>

#include <cerrno>
#include <string_view>

namespace kestrelbay::testing {

// Sends all of `data`; stops quietly when the client has gone.
inline void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace kestrelbay::testing
