/*
 * A window host without windows: work passed to dispatch is queued, and emitted events and window
 * actions are recorded, all under one mutex and condition variable. Either do_run_loop or drain
 * runs the queue on the calling thread, each function outside the lock so it may queue more. The
 * wait_for helpers block until recorded events, actions or queued work meet a condition, or until
 * time runs out. A window exists only once do_run_loop has registered the configured label.
 */
#include "core/headless_host.hpp"

#include <algorithm>

namespace kestrelbay::core {

HeadlessHost::HeadlessHost(std::string origin) : origin_(std::move(origin)) {}

std::vector<HeadlessHost::Emitted> HeadlessHost::emitted() const {
  std::lock_guard lock(mu_);
  return emitted_;
}

std::vector<HeadlessHost::WindowAction> HeadlessHost::actions() const {
  std::lock_guard lock(mu_);
  return actions_;
}

bool HeadlessHost::wait_for_emitted(const std::function<bool(const std::vector<Emitted>&)>& pred,
                                    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return pred(emitted_); });
}

bool HeadlessHost::wait_for_actions(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return actions_.size() >= count; });
}

void HeadlessHost::drain() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
}

bool HeadlessHost::wait_for_work(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, deadline, [&] { return !queue_.empty(); });
}

void HeadlessHost::invoke(Invocation inv) {
  do_dispatch([this, inv = std::move(inv)]() mutable {
    // The resolver and name are copied first because dispatch consumes inv; they answer "not
    // found" when there is no dispatcher or no such command.
    auto resolve = inv.resolve;
    std::string name = inv.command;
    if (!dispatcher() || !dispatcher()->dispatch(std::move(inv))) resolve(Err(command_not_found_text(name)));
  });
}

void HeadlessHost::do_dispatch(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(fn));
  cv_.notify_all();
}

Result<void> HeadlessHost::do_emit_all(std::string_view event, const std::string& payload_json) {
  std::lock_guard lock(mu_);
  emitted_.push_back({std::string(event), payload_json});
  cv_.notify_all();
  return Ok();
}

bool HeadlessHost::do_has_window(std::string_view label) const {
  std::lock_guard lock(mu_);
  return std::find(windows_.begin(), windows_.end(), label) != windows_.end();
}

Result<void> HeadlessHost::do_navigate(std::string_view label, std::string_view url) {
  std::lock_guard lock(mu_);
  // Only labels registered by do_run_loop count; any other label is refused without recording an
  // action.
  if (std::find(windows_.begin(), windows_.end(), label) == windows_.end())
    return Err("window not found");
  actions_.push_back({Action::Navigate, std::string(label), std::string(url)});
  cv_.notify_all();
  return Ok();
}

Result<void> HeadlessHost::do_minimize(std::string_view label) {
  std::lock_guard lock(mu_);
  if (std::find(windows_.begin(), windows_.end(), label) == windows_.end())
    return Err("window not found");
  actions_.push_back({Action::Minimize, std::string(label), {}});
  cv_.notify_all();
  return Ok();
}

int HeadlessHost::do_run_loop(const WindowConfig& window, std::function<void()> on_ready) {
  {
    std::lock_guard lock(mu_);
    windows_.push_back(window.label);
  }
  on_ready();
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mu_);
      // Queued work wins over a requested quit, so functions queued before do_quit still run, and
      // the exit code is returned only once the queue is empty.
      cv_.wait(lock, [&] { return !queue_.empty() || exit_code_.has_value(); });
      if (queue_.empty()) return *exit_code_;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
}

void HeadlessHost::do_quit(int exit_code) {
  std::lock_guard lock(mu_);
  exit_code_ = exit_code;
  cv_.notify_all();
}

}  // namespace kestrelbay::core
