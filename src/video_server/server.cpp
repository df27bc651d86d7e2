#include "video_server/server.hpp"

namespace kestrelbay::video_server {

Result<std::uint16_t> start_server(core::Runtime& runtime, std::string page_origin) {
  return Err("the video server is not built yet");
}

}  // namespace kestrelbay::video_server
