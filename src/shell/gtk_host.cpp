#include "shell/gtk_host.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/log.hpp"
#include "common/text.hpp"
#include "core/dispatcher.hpp"
#include "shell/channel.hpp"
#include "shell/page_files.hpp"

namespace kestrelbay::shell {

namespace {
// The 16 x 16 RGBA window icon, compiled in so it shows before anything is installed.
const unsigned char kWindowIcon[] = {
#include "shell/window_icon.inc"
};
static_assert(sizeof(kWindowIcon) == 16 * 16 * 4);

// Also the default of every later window: a file chooser or a dialog without a
// parent of ours would otherwise show the window manager's blank icon.
void set_window_icon(GtkWindow* window) {
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(kWindowIcon, GDK_COLORSPACE_RGB, TRUE, 8, 16, 16, 16 * 4,
                                             nullptr, nullptr);
  gtk_window_set_icon(window, icon);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
}
}  // namespace

bool display_available() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

struct GtkHost::Impl {
  GtkHost* host = nullptr;
  std::thread::id main_thread;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::string label;
  // The page's own address, and when a dead web process last had it loaded again.
  std::string start_uri;
  std::optional<std::chrono::steady_clock::time_point> last_restart;
  int exit_code = 0;
  bool loop_running = false;

  ShellContext& ctx() { return *host->context_; }
  const core::Dispatcher* dispatcher() const { return host->dispatcher(); }

  // The address of the page in the view now; empty when there is none.
  std::string page_uri() const {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri ? uri : "";
  }
  bool page_is_ours() const { return is_page_address(page_uri()); }
};

namespace {

void finish(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
            const std::string& mime, const std::string& csp) {
  auto* bytes = g_bytes_new(body.data(), body.size());
  auto* stream = g_memory_input_stream_new_from_bytes(bytes);
  auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // With nosniff the web view reads the type from the headers: a style sheet
  // without it is dropped.
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  if (!csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Shown in the window when the page's web process died again soon after it
// was restarted: no script, only a way back to the page.
constexpr const char* kStoppedPath = "/window-stopped";
constexpr const char* kStoppedPolicy = "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'";
constexpr auto kRestartQuiet = std::chrono::seconds(30);
// The page shows that it was restarted when its address carries this.
constexpr const char* kRestartedFlag = "restarted=1";

std::string stopped_page(std::string_view page_path) {
  return R"(<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>Kestrelbay</title>)"
         R"(<meta name="color-scheme" content="light dark"><style>)"
         "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
         "font-family:sans-serif;background:#f4f5f7;color:#1f2328}"
         "main{max-width:30rem;padding:24px;text-align:center}h1{font-size:20px;margin:0 0 12px}"
         "p{line-height:1.5;margin:0 0 20px}"
         "button{font:inherit;font-size:15px;padding:8px 22px;border-radius:6px;border:1px solid #0b5cad;"
         "background:#0b5cad;color:#fff;cursor:pointer}button:hover{background:#094c8f}"
         "button:focus-visible{outline:3px solid #5aa0e6;outline-offset:2px}"
         "@media (prefers-color-scheme:dark){body{background:#1e1e1e;color:#f0f0f0}"
         "button{background:#8cc4ff;border-color:#8cc4ff;color:#0d1117}button:hover{background:#b3d8ff}}"
         R"(</style></head><body><main><h1>The window stopped working</h1>)"
         "<p>Its page stopped twice within a short time, so it was not started again on its own. "
         "Transfers and the sign-in go on in the background.</p>"
         R"(<form method="get" action=")" +
         std::string(page_path) + R"("><button type="submit" id="reload-page">Reload</button></form>)"
                                  "</main></body></html>";
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkHost::Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path && std::string_view(path) == kStoppedPath) {
    const std::string page_path = self->start_uri.substr(std::strlen(kPageOrigin));
    return finish(request, 200, "OK", stopped_page(page_path), "text/html; charset=utf-8", kStoppedPolicy);
  }
  const EmbeddedFile* file = find_page_file(embedded_page_files(), path ? path : "/");
  if (!file) return finish(request, 404, "Not Found", "Not Found", "text/plain; charset=utf-8", "");
  auto bytes = decompress(*file);
  if (!bytes) return finish(request, 500, "Internal Server Error", bytes.error(), "text/plain; charset=utf-8", "");
  std::string csp;
  if (file->path == "/index.html") {
    auto config = self->ctx().config;
    std::string nonce = make_nonce();
    if (config) {
      *bytes = fill_nonce(std::move(*bytes), config->nonce_placeholder, nonce);
      *bytes = fill_page_values(std::move(*bytes), *config);
      csp = content_security_policy(*config, nonce);
    }
  }
  finish(request, 200, "OK", std::move(*bytes), mime_type_for(file->path), csp);
}

// The web view's reply object of one page call, let go once it is answered.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  void send(const std::string& text) {
    JSCValue* v = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, v);
    g_object_unref(v);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

gboolean on_ipc(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<GtkHost::Impl*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  CommandChannel::Send send = [pending](const std::string& text) { pending->send(text); };
  auto& channel = self->host->channel();
  if (!jsc_value_is_string(value)) {
    channel.receive_unreadable(self->page_uri(), std::move(send));
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  std::string message(text);
  g_free(text);
  channel.receive(message, self->page_uri(), std::move(send));
  return TRUE;
}

void open_outside(GtkHost::Impl* self, const std::string& uri) {
  auto& ctx = self->ctx();
  if (!ctx.capability || !ctx.capability->allow_url(uri, false)) {
    native_log("⚠️", "Refused to open " + uri);
    return;
  }
  PluginCall call;
  call.plugin = "opener";
  call.command = "open_url";
  call.args = Json{{"url", uri}};
  self->host->plugins().invoke(ctx, call, [uri](core::Reply r) {
    if (!r) native_log("⚠️", "Failed to open " + uri + ": " + r.error());
  });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* self = static_cast<GtkHost::Impl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_page_address(uri) || uri == "about:blank")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The view never leaves the program's origin; links and new windows go outside.
  webkit_policy_decision_ignore(decision);
  bool user_link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                   type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (user_link && webkit_navigation_action_is_user_gesture(action)) open_outside(self, uri);
  return TRUE;
}

gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto* self = static_cast<GtkHost::Impl*>(data);
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) && self->page_is_ours())
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document registers its own listeners, and the old one's calls go unanswered.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* self = static_cast<GtkHost::Impl*>(data);
  self->ctx().listeners.clear();
  self->host->channel().page_replaced();
}

// The page is gone with its process, and the window would keep its last frame
// without answering. It is loaded again, as a browser does, and says so; one that
// dies again soon after gets the stopped screen instead, so it cannot loop. The
// back end's state stays: the page picks it up as at any start.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<GtkHost::Impl*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                          : "was ended";
  const bool showing_stopped = self->page_uri().starts_with(std::string(kPageOrigin) + kStoppedPath);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !self->loop_running || self->start_uri.empty() ||
      showing_stopped) {
    log_error_line(std::string("the page's web process ") + why);
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (self->last_restart && now - *self->last_restart < kRestartQuiet) {
    log_error_line(std::string("the page's web process ") + why + " again soon after its restart; the window shows why");
    webkit_web_view_load_uri(view, (std::string(kPageOrigin) + kStoppedPath).c_str());
    return;
  }
  self->last_restart = now;
  log_error_line(std::string("the page's web process ") + why + "; the page is loaded again");
  const char* join = self->start_uri.find('?') == std::string::npos ? "?" : "&";
  webkit_web_view_load_uri(view, (self->start_uri + join + kRestartedFlag).c_str());
}

WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<GtkHost::Impl*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Kestrelbay");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
}

gboolean run_dispatched(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void drop_dispatched(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

GtkHost::GtkHost(GtkHostOptions options)
    : options_(std::move(options)),
      context_(std::make_shared<ShellContext>()),
      channel_(plugins_, *context_, [this] { return dispatcher(); },
               [this](std::function<void()> fn) { dispatch(std::move(fn)); }),
      impl_(std::make_unique<Impl>()) {
  impl_->host = this;
  impl_->main_thread = std::this_thread::get_id();
  plugins_.add(event_plugin());
  plugins_.add(path_plugin());
  Plugin window = window_plugin();
  auto* impl = impl_.get();
  window.commands["is_minimized"] = on_main([impl](ShellContext&, const PluginCall&) -> core::Reply {
    if (!impl->window) return Err("window main not found");
    GdkWindow* w = gtk_widget_get_window(impl->window);
    if (!w) return false;
    if (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED) return true;
    // Window managers without the EWMH hidden state still set the ICCCM one.
    GdkAtom type;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    bool iconic = false;
    if (gdk_property_get(w, gdk_atom_intern_static_string("WM_STATE"), GDK_NONE, 0, 1, FALSE, &type, &format,
                         &length, &data) &&
        data && format == 32 && length >= static_cast<gint>(sizeof(long)))
      iconic = *reinterpret_cast<long*>(data) == 3;  // IconicState
    g_free(data);
    return iconic;
  });
  plugins_.add(std::move(window));
  plugins_.add(resources_plugin());
  plugins_.add(app_plugin());
}

GtkHost::~GtkHost() = default;

void GtkHost::set_config(std::shared_ptr<const ShellConfig> config) {
  context_->config = std::move(config);
}

void GtkHost::do_dispatch(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_dispatched, new std::function<void()>(std::move(fn)), drop_dispatched);
}

Result<void> GtkHost::do_emit_all(std::string_view event, const std::string& payload_json) {
  if (!impl_->view) return Err("the window has no web view");
  if (!context_->listeners.contains(event)) return Ok();
  std::string script = "window.__kestrelbay_event&&window.__kestrelbay_event(" + Json(std::string(event)).dump() +
                       "," + payload_json + ")";
  webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return Ok();
}

bool GtkHost::do_has_window(std::string_view label) const { return impl_->window && label == impl_->label; }

Result<void> GtkHost::do_navigate(std::string_view label, std::string_view url) {
  if (!do_has_window(label)) return Err("window " + std::string(label) + " not found");
  if (!is_page_address(url)) return Err("the window stays on the program's own origin");
  webkit_web_view_load_uri(impl_->view, std::string(url).c_str());
  return Ok();
}

Result<void> GtkHost::do_minimize(std::string_view label) {
  if (!do_has_window(label)) return Err("window " + std::string(label) + " not found");
  gtk_window_iconify(GTK_WINDOW(impl_->window));
  return Ok();
}

void GtkHost::do_quit(int exit_code) {
  impl_->exit_code = exit_code;
  if (std::this_thread::get_id() != impl_->main_thread) {
    dispatch([this, exit_code] { do_quit(exit_code); });
    return;
  }
  if (impl_->loop_running) gtk_main_quit();
}

int GtkHost::do_run_loop(const core::WindowConfig& window, std::function<void()> on_ready) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "failed to open the display\n");
    return 1;
  }
  auto* self = impl_.get();
  if (dispatcher()) context_->app = dispatcher()->app();
  auto& ctx = *context_;
  if (!ctx.config) {
    auto parsed = parse_shell_config(embedded_app_config());
    if (!parsed) {
      std::fprintf(stderr, "%s\n", parsed.error().c_str());
      return 1;
    }
    set_config(std::make_shared<const ShellConfig>(std::move(*parsed)));
  }
  ScopeVars vars;
  vars.home = g_get_home_dir();
  if (ctx.app)
    if (auto d = ctx.app->data_dir()) vars.appdata = d->string();
  if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)) vars.document = d;
  if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) vars.download = d;
  ctx.capability = std::make_shared<Capability>(*ctx.config, vars);
  ctx.dialogs = options_.dialogs ? options_.dialogs : make_gtk_dialogs();
  ctx.exit = [this](int code) { quit(code); };
  ctx.restart = [this]() -> Result<void> {
    std::vector<char*> argv;
    for (auto& a : options_.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    return Err("failed to restart the program: " + std::string(std::strerror(errno)));
  };

  // Website data (local storage, IndexedDB) lives in the program's own data folder.
  std::string data_dir, cache_dir;
  if (ctx.app) {
    if (auto d = ctx.app->data_dir()) data_dir = (*d / "webview").string();
  }
  cache_dir = std::string(g_get_user_cache_dir()) + "/" + (ctx.app ? ctx.app->identifier() : "kestrelbay");
  auto* manager = webkit_website_data_manager_new("base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(),
                                                  "base-cache-directory", cache_dir.c_str(), nullptr);
  self->web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(self->web_context, kPageScheme, serve_page_file, self, nullptr);
  auto* security = webkit_web_context_get_security_manager(self->web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  {
    auto* origin = webkit_security_origin_new_for_uri((std::string(kPageOrigin) + "/").c_str());
    GList* allowed = g_list_append(nullptr, origin);
    webkit_web_context_initialize_notification_permissions(self->web_context, allowed, nullptr);
    g_list_free(allowed);
    webkit_security_origin_unref(origin);
  }
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(self->web_context, TRUE);
    g_signal_connect(self->web_context, "automation-started", G_CALLBACK(on_automation_started), self);
  }

  auto* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "ipc", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::ipc", G_CALLBACK(on_ipc), self);

  self->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", self->web_context,
                                            "user-content-manager", ucm, "is-controlled-by-automation",
                                            options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  auto* settings = webkit_web_view_get_settings(self->view);
  if (!window.user_agent.empty()) webkit_settings_set_user_agent(settings, window.user_agent.c_str());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, options_.automation ? TRUE : FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  if (options_.automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  g_signal_connect(self->view, "decide-policy", G_CALLBACK(on_decide_policy), self);
  g_signal_connect(self->view, "permission-request", G_CALLBACK(on_permission), self);
  g_signal_connect(self->view, "load-changed", G_CALLBACK(on_load_changed), self);
  g_signal_connect(self->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), self);

  self->label = window.label;
  channel_.set_window(window.label);
  self->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(self->window), window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(self->window), window.width, window.height);
  set_window_icon(GTK_WINDOW(self->window));
  gtk_container_add(GTK_CONTAINER(self->window), GTK_WIDGET(self->view));
  // Closing the last window ends the loop.
  g_signal_connect_swapped(self->window, "destroy", G_CALLBACK(+[](GtkHost::Impl* s) {
                             s->window = nullptr;
                             s->view = nullptr;
                             s->host->channel().page_replaced();
                             if (s->loop_running) gtk_main_quit();
                           }),
                           self);
  gtk_widget_show_all(self->window);
  self->start_uri = std::string(kPageOrigin) + "/" + window.url;
  webkit_web_view_load_uri(self->view, self->start_uri.c_str());

  self->loop_running = true;
  on_ready();
  gtk_main();
  self->loop_running = false;
  return self->exit_code;
}

}  // namespace kestrelbay::shell
