// The baseline: a bare GTK 3 + WebKitGTK 4.1 window that shows the same page from
// disk (ui/dist by default, or the folder given as the first argument) and answers
// every script message of the "ipc" handler with one fixed JSON text. It takes
// --automation like the program, so WebKitWebDriver can start and drive it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

namespace {

std::string g_root;
// Set once in main and handed back by on_automation_view, so every automation session drives this
// one window instead of opening another.
WebKitWebView* g_view = nullptr;

// Chooses the type by suffix only, case-sensitive: "/app.js" gives text/javascript, while
// "/APP.JS" or any unlisted suffix falls to application/octet-stream.
const char* mime_for(const std::string& path) {
  auto ends = [&](const char* s) {
    std::size_t n = std::strlen(s);
    return path.size() >= n && path.compare(path.size() - n, n, s) == 0;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* p = webkit_uri_scheme_request_get_path(request);
  std::string path = p && *p && std::strcmp(p, "/") != 0 ? p : "/index.html";
  gchar* bytes = nullptr;
  gsize len = 0;
  GError* error = nullptr;
  // A path containing ".." is refused before any read, so requests cannot leave g_root; in that
  // case no GError exists yet, hence the not-found error built below.
  if (path.find("..") != std::string::npos ||
      !g_file_get_contents((g_root + path).c_str(), &bytes, &len, &error)) {
    if (!error) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream takes the buffer and frees it with g_free when done, so bytes is not freed here.
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(len), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(len), mime_for(path));
  g_object_unref(stream);
}

// The message itself is never read: every call gets the same JSON text, and returning TRUE tells
// WebKit the reply is handled.
gboolean on_ipc(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":\"0\"}");
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  return TRUE;
}

WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer) { return g_view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare-window");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  g_root = KB_BENCH_DEFAULT_PAGE;
  // "--automation" may appear anywhere; any other argument replaces the page folder, the last one
  // winning.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
    else g_root = argv[i];
  }
  // Fails when no display can be opened, so the bench exits with 1 instead of crashing later.
  if (!gtk_init_check(nullptr, nullptr)) {
    g_printerr("failed to open the display\n");
    return 1;
  }
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Marking the scheme secure and CORS-enabled lets the page's scripts fetch from bench: URIs like
  // a normal origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "ipc", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::ipc", G_CALLBACK(on_ipc), nullptr);
  // is-controlled-by-automation can only be set at construction, hence here rather than
  // afterwards.
  g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                        "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  // The view keeps its own reference to the content manager; this drops ours.
  g_object_unref(ucm);
  // The same automation-time settings the program uses, so both run alike.
  WebKitSettings* settings = webkit_web_view_get_settings(g_view);
  webkit_settings_set_enable_developer_extras(settings, automation ? TRUE : FALSE);
  if (automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  // Closing the window ends gtk_main, and main then returns 0.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  // serve receives the path "/index.html" for this URI.
  webkit_web_view_load_uri(g_view, "bench://localhost/index.html");
  gtk_main();
  return 0;
}
