#pragma once
// The one seam between the core and the window. The shell implements it over
// GTK/WebKitGTK; HeadlessHost serves tests and runs without a display.
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kestrelbay::core {

class Dispatcher;

struct WindowConfig {
  std::string label = "main";
  std::string title;
  int width = 800;
  int height = 600;
  std::string url = "index.html";
  std::string user_agent;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Runs fn on the window's thread (the main thread). Every reply and event sent
  // from another thread goes through here.
  void dispatch(std::function<void()> fn) { do_dispatch(std::move(fn)); }
  // Delivers an event to every window; payload is JSON text. Main thread only.
  Result<void> emit_all(std::string_view event, const std::string& payload_json) {
    return do_emit_all(event, payload_json);
  }
  bool has_window(std::string_view label) const { return do_has_window(label); }
  Result<void> navigate(std::string_view label, std::string_view url) { return do_navigate(label, url); }
  Result<void> minimize(std::string_view label) { return do_minimize(label); }
  // The origin the page is served from, e.g. "kestrelbay://localhost".
  std::string page_origin() const { return do_page_origin(); }
  // The page's start address: the root of its origin.
  std::string start_url() const { return page_origin() + "/"; }

  // Creates the configured windows once the loop is ready, then calls on_ready on
  // the main thread; returns the loop's exit code when it stops.
  int run_loop(const WindowConfig& window, std::function<void()> on_ready) {
    return do_run_loop(window, std::move(on_ready));
  }
  void quit(int exit_code) { do_quit(exit_code); }

  // The page's calls go to this dispatcher from the loop's start on.
  void attach_dispatcher(const Dispatcher& dispatcher) { dispatcher_ = &dispatcher; }

 protected:
  const Dispatcher* dispatcher() const { return dispatcher_; }

  virtual void do_dispatch(std::function<void()> fn) = 0;
  virtual Result<void> do_emit_all(std::string_view event, const std::string& payload_json) = 0;
  virtual bool do_has_window(std::string_view label) const = 0;
  virtual Result<void> do_navigate(std::string_view label, std::string_view url) = 0;
  virtual Result<void> do_minimize(std::string_view label) = 0;
  virtual std::string do_page_origin() const = 0;
  virtual int do_run_loop(const WindowConfig& window, std::function<void()> on_ready) = 0;
  virtual void do_quit(int exit_code) = 0;

 private:
  const Dispatcher* dispatcher_ = nullptr;
};

}  // namespace kestrelbay::core
