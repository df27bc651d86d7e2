#pragma once
// The loopback video server: GET/HEAD "/stream?path=..." on 127.0.0.1.
#include <cstdint>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "core/runtime.hpp"

namespace kestrelbay::video_server {

// Binds 127.0.0.1 at a port the system chooses, starts serving on the runtime's
// I/O workers and returns the bound port. Only `page_origin` gets a CORS grant.
// The server lives for the rest of the process.
Result<std::uint16_t> start_server(core::Runtime& runtime, std::string page_origin);

// The same server with a lifetime of its own, for callers that must stop it
// before their runtime ends (tests, benchmarks). Destroy it while the runtime's
// I/O workers still run.
class VideoServer {
 public:
  static Result<std::unique_ptr<VideoServer>> start(core::Runtime& runtime, std::string page_origin);
  ~VideoServer();
  VideoServer(const VideoServer&) = delete;
  VideoServer& operator=(const VideoServer&) = delete;

  std::uint16_t port() const;

  struct Impl;

 private:
  explicit VideoServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace kestrelbay::video_server
