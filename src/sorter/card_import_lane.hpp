#pragma once
// The card import's copy lane: a thread that copies the small files while the
// import opens the next ones.
#include <sys/stat.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/fd.hpp"
#include "common/result.hpp"
#include "sorter/card_import_shared.hpp"
#include "sorter/card_import_sweep.hpp"

namespace kestrelbay::sorter::importing {

// A file of one chunk costs more in opening, naming and closing than in its
// bytes. While the import opens the next such file, this thread copies the one
// before: the two halves of the work run side by side. Jobs finish in the order
// given; once one fails, the later ones are not copied.
struct SmallCopy {
  UniqueFd in, out;
  struct stat st{};
  fs::path src;
  std::string temp_name, final_name, shown;
  std::uint64_t counted = 0;  // bytes of it the counter already moved through (a comparison)
  std::shared_ptr<FolderLock> lock;  // of the folder it goes to
  std::optional<std::string> error;  // set by the lane when it failed or was not copied
  const std::string& dir() const { return lock->dir.native(); }
};

class CopyLane {
 public:
  using Work = std::function<Result<void>(SmallCopy&)>;
  explicit CopyLane(Work work) : work_(std::move(work)) {}
  CopyLane(const CopyLane&) = delete;
  CopyLane& operator=(const CopyLane&) = delete;
  ~CopyLane() {
    (void)drain();
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Waits while the lane holds its fill of files still to copy (each two
  // descriptors), until it is down to half. Wake-ups cost system calls on both
  // sides: a sleeping lane is woken once a few files wait, not for each.
  void push(SmallCopy job) {
    std::unique_lock lock(mu_);
    if (todo_.size() >= kInFlight) {
      ++waiting_;
      cv_.wait(lock, [&] { return todo_.size() <= kLowWater; });
      --waiting_;
    }
    todo_.push_back(std::move(job));
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    if (idle_ && todo_.size() >= kWakeAt) cv_.notify_all();
  }

  // The finished jobs, in order; `all`: waits until every job is finished.
  std::vector<SmallCopy> take(bool all) {
    std::unique_lock lock(mu_);
    if (all && (!todo_.empty() || busy_)) {
      ++waiting_;
      if (idle_) cv_.notify_all();
      cv_.wait(lock, [&] { return todo_.empty() && !busy_; });
      --waiting_;
    }
    std::vector<SmallCopy> out(std::make_move_iterator(done_.begin()), std::make_move_iterator(done_.end()));
    done_.clear();
    return out;
  }
  std::vector<SmallCopy> drain() { return take(true); }

 private:
  static constexpr std::size_t kInFlight = 32, kLowWater = kInFlight / 2, kWakeAt = 8;

  void run() {
    std::unique_lock lock(mu_);
    while (true) {
      if (todo_.empty() && !quit_) {
        idle_ = true;
        cv_.wait(lock, [&] { return !todo_.empty() || quit_; });
        idle_ = false;
      }
      if (todo_.empty()) return;
      SmallCopy job = std::move(todo_.front());
      todo_.pop_front();
      busy_ = true;
      const bool skip = failed_;
      lock.unlock();
      if (skip) {
        job.out.reset();
        ::unlink(joined(job.dir(), job.temp_name).c_str());
        job.error = "not copied after an earlier failure";
      } else if (auto r = work_(job); !r) {
        job.error = r.error();
      }
      job.in.reset();
      lock.lock();
      if (job.error) failed_ = true;
      busy_ = false;
      done_.push_back(std::move(job));
      if (waiting_ && todo_.size() <= kLowWater) cv_.notify_all();
    }
  }

  Work work_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<SmallCopy> todo_, done_;
  bool busy_ = false, failed_ = false, quit_ = false, idle_ = false;
  int waiting_ = 0;  // callers asleep until the lane moves on
  std::thread thread_;
};

}  // namespace kestrelbay::sorter::importing
