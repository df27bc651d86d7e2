#include "upload/local_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

#include "common/os_error.hpp"

namespace kestrelbay::upload {

namespace {

constexpr const char* kPrefix = ".kestrelbay-";
constexpr const char* kSuffix = ".part";
constexpr std::size_t kGather = 1 << 20;

// Short and fixed in length, so a long final name cannot make it too long.
std::string temp_name() {
  static std::atomic<std::uint64_t> serial{std::random_device{}()};
  std::uint64_t v = serial.fetch_add(0x9E3779B97F4A7C15ull) ^ static_cast<std::uint64_t>(::getpid());
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return std::string(kPrefix) + buf + kSuffix;
}

}  // namespace

bool is_incoming_temp_name(const std::string& name) {
  return name.starts_with(kPrefix) && name.ends_with(kSuffix);
}

Result<IncomingFile> IncomingFile::create(const std::filesystem::path& final_path) {
  std::filesystem::path dir = final_path.parent_path();
  for (int tries = 0;; ++tries) {
    std::filesystem::path temp = dir / temp_name();
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return IncomingFile(fd, std::move(temp), final_path);
    if (errno != EEXIST || tries >= 8) return Err(last_os_error());
  }
}

IncomingFile::IncomingFile(IncomingFile&& o) noexcept
    : fd_(o.fd_),
      temp_(std::move(o.temp_)),
      final_(std::move(o.final_)),
      pending_(std::move(o.pending_)),
      committed_(o.committed_) {
  o.fd_ = -1;
  o.committed_ = true;
}

IncomingFile::~IncomingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temp_.c_str());
}

Result<void> IncomingFile::write(const char* data, std::size_t len) {
  // A chunk as large as a gathered one goes out as it is, without a copy.
  if (pending_.empty() && len >= kGather) return write_all(data, len);
  pending_.append(data, len);
  if (pending_.size() >= kGather) return flush();
  return Ok();
}

Result<void> IncomingFile::flush() {
  struct Clear {
    std::string& s;
    ~Clear() { s.clear(); }  // after the write; keeps the capacity
  } clear{pending_};
  return write_all(pending_.data(), pending_.size());
}

Result<void> IncomingFile::write_all(const char* data, std::size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd_, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(last_os_error());
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return Ok();
}

Result<void> IncomingFile::commit() {
  if (auto f = flush(); !f) return f;
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return Err(last_os_error());
  // rename replaces a link at the final name itself, never what it points to.
  if (::rename(temp_.c_str(), final_.c_str()) != 0) return Err(last_os_error());
  committed_ = true;
  return Ok();
}

}  // namespace kestrelbay::upload
