#pragma once
// A downloaded file on its way in: written under a temporary name in the target
// folder and put over the final name only when complete, so a failed or
// cancelled download leaves an existing file as it was.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/result.hpp"

namespace kestrelbay::upload {

class IncomingFile {
 public:
  // Creates the temporary file exclusively, never through a link.
  static Result<IncomingFile> create(const std::filesystem::path& final_path);
  IncomingFile(IncomingFile&& o) noexcept;
  IncomingFile& operator=(IncomingFile&&) = delete;
  IncomingFile(const IncomingFile&) = delete;
  ~IncomingFile();  // removes the temporary file unless committed

  // Writes the whole chunk; callers gather small reads into large chunks.
  Result<void> write(const char* data, std::size_t len);
  // Closes the file and renames it over the final name.
  Result<void> commit();
  const std::filesystem::path& temp_path() const { return temp_; }

 private:
  IncomingFile(int fd, std::filesystem::path temp, std::filesystem::path final_path)
      : fd_(fd), temp_(std::move(temp)), final_(std::move(final_path)) {}
  int fd_ = -1;
  std::filesystem::path temp_, final_;
  bool committed_ = false;
};

// Writes downloaded chunks on a thread of its own, so the next chunk comes off
// the network while the last one goes to disk. Jobs run in the order given. The
// first failure drops every later job (their files are removed with their last
// reference) and is answered by take(), failure() and finish().
class WriteBehind {
 public:
  static constexpr std::size_t kChunk = 1 << 20;  // the size of every buffer
  static constexpr std::size_t kBuffers = 3;

  WriteBehind() = default;
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;
  ~WriteBehind();  // runs what is queued, then ends the thread

  // A free buffer of kChunk bytes, waiting while every one is queued; null once a job failed.
  char* take();
  // A buffer taken and not written.
  void give_back(char* buf);
  // Queues `len` bytes of `buf` (from take()) for `file`; the buffer is free again
  // once written. A failed write fails with `prefix` and the system's text.
  void write(std::shared_ptr<IncomingFile> file, char* buf, std::size_t len, std::string prefix);
  // Queues the commit of `file` after its writes; a failure: `prefix` and the text.
  void commit(std::shared_ptr<IncomingFile> file, std::string prefix);
  // Waits until every queued job ran; the first failure.
  Result<void> finish();
  std::optional<std::string> failure();

 private:
  struct Job {
    std::shared_ptr<IncomingFile> file;
    char* buf = nullptr;  // null: the commit
    std::size_t len = 0;
    std::string prefix;
  };
  void push(Job job);
  void loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  std::vector<std::unique_ptr<char[]>> owned_;
  std::vector<char*> free_;
  std::optional<std::string> failed_;
  bool running_ = false;  // a job is off the queue and under way
  bool quit_ = false;
  std::thread worker_;
};

// True for the names IncomingFile gives its temporary files.
bool is_incoming_temp_name(const std::string& name);

}  // namespace kestrelbay::upload
