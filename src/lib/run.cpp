#include "lib/run.hpp"

#include <pthread.h>
#include <signal.h>

#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "calendar_availability/auth_cache.hpp"
#include "common/log.hpp"
#include "common/os_error.hpp"
#include "core/app.hpp"
#include "core/dispatcher.hpp"
#include "core/headless_host.hpp"
#include "lib/app_config.hpp"
#include "lib/command_table.hpp"
#include "platform/drives.hpp"
#include "shell/gtk_host.hpp"
#include "sorter/commands.hpp"
#include "upload/state.hpp"
#include "video_server/server.hpp"

namespace kestrelbay {
namespace {

constexpr std::size_t kConfigStackSize = 8 * 1024 * 1024;

// The configuration is one large generated value; it is built on a thread with a
// stack of its own so the main thread's stack is never used for it.
AppConfig build_config_on_big_stack() {
  struct Job {
    AppConfig config;
    bool failed = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStackSize);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
          j->config = build_app_config();
        } catch (...) {
          j->failed = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", os_error_text(rc).c_str());
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (job.failed) {
    std::fprintf(stderr, "the generated application configuration failed during its creation\n");
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(job.config);
}

void start_minimized_task(const core::App& app, const RunOptions& options) {
  app.runtime().spawn([app, reload = options.minimized_reload_delay,
                       minimize = options.minimized_minimize_delay] {
    std::this_thread::sleep_for(reload);
    app.window().dispatch([app] { (void)app.window().navigate("main", app.window().start_url()); });
    std::this_thread::sleep_for(minimize);
    app.window().dispatch([app] { (void)app.window().minimize("main"); });
  });
}

void setup_hook(const core::App& app, const RunOptions& options) {
  auto port = video_server::start_server(app.runtime(), app.window().page_origin());
  if (port) {
    app.manage(std::make_shared<core::VideoServerPort>(core::VideoServerPort{*port}));
  } else {
    // The program stays usable without clips; the port command then reports it.
    native_log("⚠️", "Video server failed to start: " + port.error());
  }
  for (const auto& arg : options.args) {
    if (arg == "--minimized") {
      if (app.window().has_window("main")) start_minimized_task(app, options);
      break;
    }
  }
}

// Automation (WebKitWebDriver) only for test runs that ask for it explicitly.
bool automation_requested(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--automation") return true;
  return false;
}

std::vector<std::string> process_args() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

}  // namespace

// What start-up creates lives as long as the process; kept reachable here so a
// test that returns from run_app leaves nothing dangling.
static std::vector<std::shared_ptr<void>>& process_lifetime() {
  static auto* keep = new std::vector<std::shared_ptr<void>>();
  return *keep;
}

int run_app(const RunOptions& options) {
  // A write to a closed socket must fail with EPIPE, not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  // Process-wide TLS set-up first; a second call is a no-op.
  OPENSSL_init_ssl(0, nullptr);

  // The runtime lives as long as the process and is never torn down.
  auto runtime = std::make_shared<core::Runtime>();
  process_lifetime().push_back(runtime);
  core::WindowHost* host = options.host;
  shell::GtkHost* gtk = nullptr;
  if (!host && shell::display_available()) {
    // The desktop window when there is a display to show it on.
    shell::GtkHostOptions gtk_options;
    gtk_options.args = options.args;
    gtk_options.automation = automation_requested(options.args);
    // Under automation a test may answer the system dialogs from a file.
    if (const char* answers = std::getenv("KESTRELBAY_E2E_DIALOGS"); gtk_options.automation && answers && *answers)
      gtk_options.dialogs = std::make_shared<shell::FileDialogs>(answers);
    // Under automation a test may also show the program a card of its own: a
    // folder with a mount table (proc/self/mountinfo), a sysfs tree (sys/), udev's
    // records (run/udev/data/) and the udisksctl to eject with.
    if (const char* fake = std::getenv("KESTRELBAY_E2E_DRIVES"); gtk_options.automation && fake && *fake) {
      std::filesystem::path root(fake);
      platform::set_drive_roots(platform::DriveRoots{root / "proc", root / "sys", root / "udisksctl", root / "run/udev/data"});
    }
    auto window = std::make_shared<shell::GtkHost>(std::move(gtk_options));
    process_lifetime().push_back(window);
    host = gtk = window.get();
  }
  if (!host) {
    auto headless = std::make_shared<core::HeadlessHost>();
    process_lifetime().push_back(headless);
    host = headless.get();
  }
  if (gtk) {
    auto& p = gtk->plugins();
    p.add(shell::auth_session_plugin());
    p.add(shell::os_plugin());
    p.add(shell::shell_plugin());
    p.add(shell::dialog_plugin());
    p.add(shell::opener_plugin());
    p.add(shell::store_plugin());
    p.add(shell::fs_plugin());
    p.add(shell::notification_plugin());
  }

  core::AppOptions app_options;
  app_options.resource_dir = options.resource_dir;
  core::App app(*host, *runtime, app_options);

  app.manage(std::make_shared<calendar_availability::GoogleAuthCache>());
  app.manage(std::make_shared<upload::FtpState>());
  app.manage(std::make_shared<upload::UploadState>());
  // Under automation a test may slow a card import down, to follow one through
  // a restart of the page.
  if (const char* pace = std::getenv("KESTRELBAY_E2E_IMPORT_PACE_MS"); gtk && automation_requested(options.args) && pace) {
    if (int ms = std::atoi(pace); ms > 0 && ms <= 10'000)
      app.manage(std::make_shared<sorter::ImportPace>(sorter::ImportPace{std::chrono::milliseconds(ms)}));
  }

  if (gtk) {
    auto& p = gtk->plugins();
    p.add(shell::updater_plugin());
    p.add(shell::process_plugin());
    p.add(shell::autostart_plugin({"--minimized"}));
    p.add(shell::credentials_plugin());
    p.add(shell::power_plugin());
  }

  auto dispatcher = std::make_shared<core::Dispatcher>(app, build_command_table());
  process_lifetime().push_back(dispatcher);
  host->attach_dispatcher(*dispatcher);

  AppConfig config = build_config_on_big_stack();
  if (gtk) gtk->set_config(config.shell);
  return host->run_loop(config.window, [&app, &options] { setup_hook(app, options); });
}

void run() {
  RunOptions options;
  options.args = process_args();
  int code = run_app(options);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace kestrelbay
