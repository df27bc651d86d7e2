#include "video_server/peer_user.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

namespace kestrelbay::video_server {
namespace {

using tcp = boost::asio::ip::tcp;

// The kernel prints each address as the 32-bit words of its network-order bytes
// read in host order, "%08X" each, then ":" and the port as "%04X".
std::string table_address(const tcp::endpoint& ep, bool v6_table) {
  std::array<unsigned char, 16> bytes{};
  std::size_t len = 4;
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) addr = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, addr.to_v6());
  if (v6_table) {
    len = 16;
    if (addr.is_v4()) {
      auto v4 = addr.to_v4().to_bytes();
      bytes[10] = bytes[11] = 0xff;
      std::memcpy(bytes.data() + 12, v4.data(), 4);
    } else {
      auto v6 = addr.to_v6().to_bytes();
      std::memcpy(bytes.data(), v6.data(), 16);
    }
  } else {
    if (!addr.is_v4()) return {};
    auto v4 = addr.to_v4().to_bytes();
    std::memcpy(bytes.data(), v4.data(), 4);
  }
  std::string out;
  char word[9];
  for (std::size_t i = 0; i < len; i += 4) {
    std::uint32_t w;
    std::memcpy(&w, bytes.data() + i, 4);
    std::snprintf(word, sizeof word, "%08X", w);
    out += word;
  }
  char port[6];
  std::snprintf(port, sizeof port, "%04X", ep.port());
  return out + ":" + port;
}

std::string_view next_field(std::string_view& line) {
  std::size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  std::size_t end = line.find(' ');
  auto field = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return field;
}

}  // namespace

std::optional<uid_t> find_socket_uid(std::string_view table, const tcp::endpoint& local, const tcp::endpoint& remote,
                                     bool v6_table) {
  const std::string want_local = table_address(local, v6_table);
  const std::string want_remote = table_address(remote, v6_table);
  if (want_local.empty() || want_remote.empty()) return std::nullopt;
  while (!table.empty()) {
    auto nl = table.find('\n');
    std::string_view line = table.substr(0, nl);
    table.remove_prefix(nl == std::string_view::npos ? table.size() : nl + 1);
    // "sl local rem st tx:rx tr:when retrnsmt uid ..."
    next_field(line);
    if (next_field(line) != want_local || next_field(line) != want_remote) continue;
    // A TIME_WAIT entry has no owner any more (it shows uid 0).
    if (next_field(line) == "06") continue;
    next_field(line);
    next_field(line);
    next_field(line);
    auto uid_text = next_field(line);
    unsigned long uid = 0;
    auto r = std::from_chars(uid_text.data(), uid_text.data() + uid_text.size(), uid);
    if (r.ec != std::errc() || r.ptr != uid_text.data() + uid_text.size()) continue;
    return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

namespace {

// Reads the table a block at a time and stops at the first match, so a long
// table is not read whole for every connection.
std::optional<uid_t> search_table(const char* path, const tcp::endpoint& local, const tcp::endpoint& remote,
                                  bool v6_table) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<uid_t> found;
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) text.append(buf, static_cast<std::size_t>(n));
    auto last_nl = text.rfind('\n');
    if (n <= 0 || last_nl != std::string::npos) {
      std::size_t upto = n <= 0 ? text.size() : last_nl + 1;
      found = find_socket_uid(std::string_view(text).substr(0, upto), local, remote, v6_table);
      if (found) break;
      text.erase(0, upto);
    }
    if (n <= 0) break;
  }
  ::close(fd);
  return found;
}

}  // namespace

std::optional<uid_t> loopback_peer_uid(const tcp::endpoint& client, const tcp::endpoint& server) {
  // The client's own socket: its local end is our peer, its remote end is us.
  if (auto uid = search_table("/proc/net/tcp", client, server, false)) return uid;
  return search_table("/proc/net/tcp6", client, server, true);
}

}  // namespace kestrelbay::video_server
