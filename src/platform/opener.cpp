#include "platform/opener.hpp"

#include <gio/gio.h>

#include <string>

namespace kestrelbay::platform {

Result<void> open_with_default_handler(std::string_view target) {
  std::string uri(target);
  // A bare absolute path opens as a folder or file.
  if (!uri.empty() && uri.front() == '/') {
    gchar* u = g_filename_to_uri(uri.c_str(), nullptr, nullptr);
    if (u) {
      uri = u;
      g_free(u);
    }
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "Failed to open the address";
    if (error) g_error_free(error);
    return Err(text);
  }
  return Ok();
}

Result<void> open_page_in_browser(std::string_view file_uri) {
  GAppInfo* browser = g_app_info_get_default_for_uri_scheme("https");
  if (!browser) return Err("No application is registered as handling https addresses");
  GFile* page = g_file_new_for_uri(std::string(file_uri).c_str());
  GList* files = g_list_append(nullptr, page);
  GError* error = nullptr;
  const bool ok = g_app_info_launch(browser, files, nullptr, &error);
  g_list_free(files);
  g_object_unref(page);
  g_object_unref(browser);
  if (!ok) {
    std::string text = error ? error->message : "Failed to open the address";
    if (error) g_error_free(error);
    return Err(text);
  }
  return Ok();
}

}  // namespace kestrelbay::platform
