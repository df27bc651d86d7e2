// SFTP replies come from the server: each packet must be taken or refused,
// never read past its end (the sanitizers catch that).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "upload/sftp_wire.hpp"

using namespace kestrelbay::upload;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  bool first = true;
  while (!input.empty()) {
    auto whole = sftp::packet_size(input);
    if (!whole || *whole == 0) break;
    if (*whole > input.size() || *whole > sftp::kMaxReply + 4) std::abort();
    std::string_view body = input.substr(4, *whole - 4);
    if (first) (void)sftp::parse_version(body);
    first = false;
    if (auto r = sftp::parse_reply(body)) {
      if (r->type == sftp::kHandle && (r->handle.empty() || r->handle.size() > sftp::kMaxHandle)) std::abort();
      if (r->type == sftp::kExtendedReply) {
        if (auto l = sftp::parse_limits(r->data); l && (sftp::write_length(l->write) > sftp::kMaxWriteLength ||
                                                        sftp::read_length(l->read) > sftp::kMaxReadLength))
          std::abort();
      }
      // What a reply holds came out of its packet.
      if (r->data.size() > body.size()) std::abort();
      std::size_t names = 0;
      for (const auto& n : r->names) names += n.filename.size() + 12;
      if (names > body.size()) std::abort();
    }
    input.remove_prefix(*whole);
  }
  return 0;
}
