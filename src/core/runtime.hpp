#pragma once
// The async runtime: a fixed set of I/O workers (timers, sockets) and a growable
// pool for work that may block (command bodies, file trees, transfers, long waits).
// The growable pool starts a thread whenever no idle one is free, so a body that
// waits 300 s never delays another command, also on 2 cores.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include "common/result.hpp"

namespace kestrelbay::core {

// Text of a task that ended by an exception: "task {id} panicked with message {what}".
std::string describe_panic(std::uint64_t task_id, std::exception_ptr error);
std::uint64_t next_task_id();

class BlockingPool {
 public:
  explicit BlockingPool(std::chrono::seconds idle_keep = std::chrono::seconds(10));
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void submit(std::function<void()> job);
  // Threads alive now (idle or busy); for tests and diagnostics.
  std::size_t thread_count() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The outcome of a blocking job: its value, or the panic/cancel description.
template <class T>
class JoinHandle {
 public:
  JoinHandle(std::uint64_t id, std::future<T> f) : id_(id), f_(std::move(f)) {}
  std::uint64_t id() const { return id_; }
  // Waits for the job. Errors: "task {} panicked with message {}", "task {} panicked".
  Result<T> join() {
    try {
      if constexpr (std::is_void_v<T>) {
        f_.get();
        return Ok();
      } else {
        return f_.get();
      }
    } catch (const std::future_error&) {
      return Err("task " + std::to_string(id_) + " was cancelled");
    } catch (...) {
      return Err(describe_panic(id_, std::current_exception()));
    }
  }

 private:
  std::uint64_t id_;
  std::future<T> f_;
};

class Runtime {
 public:
  explicit Runtime(unsigned io_threads = 0);  // 0: the machine's core count, at least 2
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return io_; }
  BlockingPool& pool() { return pool_; }

  // Starts a task without waiting for it; a throwing task is reported on stderr.
  void spawn(std::function<void()> task);

  // Hands one job to the blocking pool; join() gives its value or its failure text.
  template <class F>
  auto spawn_blocking(F&& f) -> JoinHandle<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    auto id = next_task_id();
    auto task = std::make_shared<std::packaged_task<T()>>(std::forward<F>(f));
    auto fut = task->get_future();
    pool_.submit([task] { (*task)(); });
    return JoinHandle<T>(id, std::move(fut));
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  BlockingPool pool_;
  std::vector<std::thread> io_threads_;
};

}  // namespace kestrelbay::core
