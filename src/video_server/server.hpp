#pragma once
// The loopback video server: GET/HEAD "/stream?path=..." on 127.0.0.1.
#include <cstdint>
#include <string>

#include "common/result.hpp"
#include "core/runtime.hpp"

namespace kestrelbay::video_server {

// Binds 127.0.0.1 at a port the system chooses, starts serving on the runtime's
// I/O workers and returns the bound port. Only `page_origin` gets a CORS grant.
Result<std::uint16_t> start_server(core::Runtime& runtime, std::string page_origin);

}  // namespace kestrelbay::video_server
