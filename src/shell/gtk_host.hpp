#pragma once
// The desktop window over GTK 3 and WebKitGTK 4.1: the page served from the
// program's own origin, the command channel, events and the plug-ins.
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/window_host.hpp"
#include "shell/channel.hpp"
#include "shell/dialogs.hpp"
#include "shell/plugin.hpp"
#include "shell/shell_config.hpp"

namespace kestrelbay::shell {

struct GtkHostOptions {
  // Only for test runs: lets WebKitWebDriver drive the window.
  bool automation = false;
  // The process arguments, for restarting.
  std::vector<std::string> args;
  // Replaces the system dialogs (tests); the GTK dialogs when null.
  std::shared_ptr<DialogBackend> dialogs;
};

// Whether a display is there to open a window on.
bool display_available();

class GtkHost : public core::WindowHost {
 public:
  explicit GtkHost(GtkHostOptions options);
  ~GtkHost() override;

  PluginSet& plugins() { return plugins_; }
  CommandChannel& channel() { return channel_; }
  void set_config(std::shared_ptr<const ShellConfig> config);

 protected:
  void do_dispatch(std::function<void()> fn) override;
  Result<void> do_emit_all(std::string_view event, const std::string& payload_json) override;
  bool do_has_window(std::string_view label) const override;
  Result<void> do_navigate(std::string_view label, std::string_view url) override;
  Result<void> do_minimize(std::string_view label) override;
  std::string do_page_origin() const override { return kPageOrigin; }
  int do_run_loop(const core::WindowConfig& window, std::function<void()> on_ready) override;
  void do_quit(int exit_code) override;

 public:
  struct Impl;

 private:
  GtkHostOptions options_;
  PluginSet plugins_;
  std::shared_ptr<ShellContext> context_;
  CommandChannel channel_;
  std::unique_ptr<Impl> impl_;
};

// The GTK message boxes and file choosers.
std::shared_ptr<DialogBackend> make_gtk_dialogs();

}  // namespace kestrelbay::shell
