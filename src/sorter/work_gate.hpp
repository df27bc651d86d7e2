#pragma once
// A fixed number of slots handed out in arrival order: the first preview asked
// for is the first one rendered, however many wait behind it.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kestrelbay::sorter {

class WorkGate {
 public:
  explicit WorkGate(std::size_t slots) : slots_(slots ? slots : 1) {}
  WorkGate(const WorkGate&) = delete;
  WorkGate& operator=(const WorkGate&) = delete;

  class Pass {
   public:
    explicit Pass(WorkGate* gate) : gate_(gate) {}
    Pass(Pass&& o) noexcept : gate_(o.gate_) { o.gate_ = nullptr; }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    Pass& operator=(Pass&&) = delete;
    ~Pass() {
      if (gate_) gate_->leave();
    }

   private:
    WorkGate* gate_;
  };

  // Waits until every earlier caller is through and a slot is free.
  Pass enter() {
    std::unique_lock lock(mu_);
    std::uint64_t ticket = next_ticket_++;
    cv_.wait(lock, [&] { return ticket == admitted_ && active_ < slots_; });
    ++admitted_;
    ++active_;
    cv_.notify_all();
    return Pass(this);
  }

  std::size_t slots() const { return slots_; }
  // Callers inside enter() that have not been let through yet.
  std::size_t waiting() {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(next_ticket_ - admitted_);
  }

 private:
  void leave() {
    std::lock_guard lock(mu_);
    --active_;
    cv_.notify_all();
  }

  const std::size_t slots_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t admitted_ = 0;
  std::size_t active_ = 0;
};

}  // namespace kestrelbay::sorter
