#pragma once
// Who is on the other end of a loopback connection. The server answers only
// processes of its own user: any local user can reach 127.0.0.1, but the clips
// it serves are readable by this user alone.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

namespace kestrelbay::video_server {

// The user that owns the client's socket of the connection `client` -> `server`,
// from the kernel's table of TCP sockets (/proc/net/tcp and tcp6, found by the
// client's address and port). Nothing when no live socket matches (it closed
// already) or the table cannot be read.
std::optional<uid_t> loopback_peer_uid(const boost::asio::ip::tcp::endpoint& client,
                                       const boost::asio::ip::tcp::endpoint& server);

// The uid of the socket `local` -> `remote` in the text of one such table, or
// nothing. Exposed for tests.
std::optional<uid_t> find_socket_uid(std::string_view table, const boost::asio::ip::tcp::endpoint& local,
                                     const boost::asio::ip::tcp::endpoint& remote, bool v6_table);

}  // namespace kestrelbay::video_server
