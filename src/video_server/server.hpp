#pragma once
// The loopback video server: GET/HEAD "/stream?path=..." on 127.0.0.1.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "core/runtime.hpp"

namespace kestrelbay::video_server {

// What one client may hold of the server. Defaults suit the page's video
// elements; tests shorten them.
struct ServerLimits {
  // From a request's first byte to the end of its head (and its small body).
  std::chrono::milliseconds header_read{10'000};
  // A kept connection waiting for its next request.
  std::chrono::milliseconds idle{60'000};
  // A response that the client does not read any further.
  std::chrono::milliseconds write_stall{60'000};
  // Open connections; a new one past this closes the one that has waited
  // longest for a request, so idle or trickling clients cannot shut others out.
  std::size_t max_connections = 256;
  // Serve only processes of this program's user (Linux: checked per connection).
  bool same_user_only = true;
};

// Binds 127.0.0.1 at a port the system chooses, starts serving on the runtime's
// I/O workers and returns the bound port. Only `page_origin` gets a CORS grant.
// The server lives for the rest of the process.
Result<std::uint16_t> start_server(core::Runtime& runtime, std::string page_origin);

// The same server with a lifetime of its own, for callers that must stop it
// before their runtime ends (tests, benchmarks). Destroy it while the runtime's
// I/O workers still run.
class VideoServer {
 public:
  static Result<std::unique_ptr<VideoServer>> start(core::Runtime& runtime, std::string page_origin,
                                                    ServerLimits limits = {});
  ~VideoServer();
  VideoServer(const VideoServer&) = delete;
  VideoServer& operator=(const VideoServer&) = delete;

  std::uint16_t port() const;
  // Connections open now (for tests).
  std::size_t open_connections() const;

  struct Impl;

 private:
  explicit VideoServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace kestrelbay::video_server
