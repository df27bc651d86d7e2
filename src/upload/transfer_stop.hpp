#pragma once
// The cancel flag and the transfer generation counter: how a cancel moves them,
// and the one decision every running transfer makes from them.
#include <atomic>
#include <cstdint>

namespace kestrelbay::upload {

enum class TransferStop { None, Cancelled, Superseded };

// Where a test may hold a cancel or a check: after the cancel has set its flag
// and before it moves the counter; after a check has read the counter and
// before it reads the flag.
enum class StopStep { CancelFlagSet, CheckCounterRead };
using StopSeam = void (*)(StopStep);
inline std::atomic<StopSeam> stop_seam_for_tests{nullptr};

inline void stop_step(StopStep step) {
  if (auto seam = stop_seam_for_tests.load(std::memory_order_relaxed)) seam(step);
}

// A Stop: the flag first, then the counter, so that whoever sees the counter
// moved by it also sees its flag.
inline void cancel_transfers(std::atomic<bool>& cancel_flag, std::atomic<std::uint64_t>& counter) {
  cancel_flag.store(true);
  stop_step(StopStep::CancelFlagSet);
  counter.fetch_add(1);
}

// Whether a transfer of `generation` stops, and why. The counter is read
// before the flag: a counter moved by a Stop then always comes with its flag,
// so a Stop is never answered as a newer transfer. A flag already set stops
// the transfer as cancelled even before the counter moves.
inline TransferStop transfer_stop(const std::atomic<bool>& cancel_flag, const std::atomic<std::uint64_t>& counter,
                                  std::uint64_t generation) {
  const bool moved = counter.load() != generation;
  stop_step(StopStep::CheckCounterRead);
  if (cancel_flag.load()) return TransferStop::Cancelled;
  return moved ? TransferStop::Superseded : TransferStop::None;
}

}  // namespace kestrelbay::upload
