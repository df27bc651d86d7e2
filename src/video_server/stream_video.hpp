#pragma once
// The one route's handler: turns a "/stream" request into a file answer. It
// touches the file system (resolve, open, stat), so the server runs it off the
// I/O workers.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>

#include "common/result.hpp"
#include "video_server/query.hpp"

namespace kestrelbay::video_server {

namespace http = boost::beast::http;
using Request = http::request_header<>;
using ResponseHead = http::response<http::empty_body>;

// An open file descriptor, closed on destruction.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int fd() const { return fd_; }
  // Reads up to `len` bytes at `offset`; 0 means the file ended early.
  Result<std::size_t> read_at(std::uint64_t offset, char* buf, std::size_t len) const;

 private:
  int fd_;
};

// Bytes of an open file still to be sent.
struct FileSpan {
  std::shared_ptr<FileHandle> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Status and headers (Content-Length already set) plus what follows them.
struct Answer {
  ResponseHead head;
  std::string text;               // a small text body
  std::optional<FileSpan> file;   // or a file body (absent for HEAD)
};

// A plain-text answer with the given status.
Answer text_answer(http::status status, std::string text);

// The media type of a served extension, compared without regard to case;
// empty for an extension that is not served.
std::string_view video_content_type(std::string_view extension);

// The file answer: 200/206/304/404/412/416.
Answer stream_video(const VideoQuery& query, const Request& request);

}  // namespace kestrelbay::video_server
