#include "core/runtime.hpp"

#include <openssl/crypto.h>

#include <thread>
#include <vector>

#include "common/log.hpp"

namespace kestrelbay::core {

std::uint64_t next_task_id() {
  static std::atomic<std::uint64_t> counter{1};
  return counter.fetch_add(1);
}

std::string describe_panic(std::uint64_t task_id, std::exception_ptr error) {
  std::string head = "task " + std::to_string(task_id) + " panicked";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return head + " with message " + e.what();
  } catch (const std::string& s) {
    return head + " with message " + s;
  } catch (const char* s) {
    return head + " with message " + s;
  } catch (...) {
    return head;
  }
}

struct BlockingPool::Shared {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  std::size_t idle = 0;
  std::size_t threads = 0;
  bool stopping = false;
  std::chrono::seconds idle_keep;
};

BlockingPool::BlockingPool(std::chrono::seconds idle_keep) : shared_(std::make_shared<Shared>()) {
  shared_->idle_keep = idle_keep;
}

BlockingPool::~BlockingPool() {
  // Threads own the shared state; they drain what is queued and then leave.
  // Idle ones are given a moment to end, so their per-thread library state
  // is released before the process goes on.
  std::unique_lock lock(shared_->mu);
  shared_->stopping = true;
  shared_->cv.notify_all();
  shared_->cv.wait_for(lock, std::chrono::seconds(5), [this] { return shared_->threads == 0; });
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(shared_->mu);
  return shared_->threads;
}

void BlockingPool::submit(std::function<void()> job) {
  auto s = shared_;
  std::unique_lock lock(s->mu);
  s->jobs.push_back(std::move(job));
  if (s->idle >= s->jobs.size()) {
    s->cv.notify_one();
    return;
  }
  ++s->threads;
  lock.unlock();
  std::thread([s] {
    std::unique_lock lk(s->mu);
    for (;;) {
      if (!s->jobs.empty()) {
        auto next = std::move(s->jobs.front());
        s->jobs.pop_front();
        lk.unlock();
        try {
          next();
        } catch (...) {
          log_error_line(describe_panic(0, std::current_exception()));
        }
        lk.lock();
        continue;
      }
      if (s->stopping) break;
      ++s->idle;
      bool woke = s->cv.wait_for(lk, s->idle_keep, [&] { return !s->jobs.empty() || s->stopping; });
      --s->idle;
      if (!woke) break;
    }
    lk.unlock();
    // OpenSSL keeps a random generator per thread; hand it back now.
    OPENSSL_thread_stop();
    lk.lock();
    --s->threads;
    s->cv.notify_all();
  }).detach();
}

Runtime::Runtime(unsigned io_threads) : guard_(boost::asio::make_work_guard(io_)) {
  unsigned n = io_threads ? io_threads : std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < n; ++i) io_threads_.emplace_back([this] { io_.run(); });
}

// The program's runtime is never destroyed (the process ends from the loop);
// tests that make their own get a clean stop here.
Runtime::~Runtime() {
  guard_.reset();
  io_.stop();
  for (auto& t : io_threads_) t.join();
}

void Runtime::spawn(std::function<void()> task) {
  pool_.submit([task = std::move(task), id = next_task_id()] {
    try {
      task();
    } catch (...) {
      log_error_line(describe_panic(id, std::current_exception()));
    }
  });
}

}  // namespace kestrelbay::core
