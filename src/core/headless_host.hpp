#pragma once
// A window host without a display: a main-thread task queue that records what the
// core asked of the window. Used by tests and by runs without the desktop shell.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatcher.hpp"
#include "core/window_host.hpp"

namespace kestrelbay::core {

class HeadlessHost : public WindowHost {
 public:
  struct Emitted {
    std::string event;
    std::string payload;
  };
  enum class Action { Navigate, Minimize };
  struct WindowAction {
    Action action;
    std::string label;
    std::string url;
  };

  explicit HeadlessHost(std::string origin = "kestrelbay://localhost");

  std::vector<Emitted> emitted() const;
  std::vector<WindowAction> actions() const;
  // Waits (bounded) until pred holds over the recorded events; for tests.
  bool wait_for_emitted(const std::function<bool(const std::vector<Emitted>&)>& pred,
                        std::chrono::milliseconds timeout) const;
  bool wait_for_actions(std::size_t count, std::chrono::milliseconds timeout) const;
  // Runs queued main-thread work from the calling thread until the queue is empty;
  // lets a test act as the main loop without run_loop.
  void drain();
  // Blocks until main-thread work is queued or the deadline passes; true when
  // work waits. Lets a test wait for a reply without polling.
  bool wait_for_work(std::chrono::steady_clock::time_point deadline) const;
  // Hands a page call to the attached dispatcher on the main thread, as a window
  // would; an unknown name is answered with the command-not-found text.
  void invoke(Invocation inv);

 protected:
  void do_dispatch(std::function<void()> fn) override;
  Result<void> do_emit_all(std::string_view event, const std::string& payload_json) override;
  bool do_has_window(std::string_view label) const override;
  Result<void> do_navigate(std::string_view label, std::string_view url) override;
  Result<void> do_minimize(std::string_view label) override;
  std::string do_page_origin() const override { return origin_; }
  int do_run_loop(const WindowConfig& window, std::function<void()> on_ready) override;
  void do_quit(int exit_code) override;

 private:
  std::string origin_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::string> windows_;
  std::vector<Emitted> emitted_;
  std::vector<WindowAction> actions_;
  std::optional<int> exit_code_;
};

}  // namespace kestrelbay::core
