/*
 * Asks the system to stay awake and hands out numbered handles. It tries the login manager's
 * blocking idle:sleep inhibitor lock on the system bus first, which yields a file descriptor. If
 * that fails, it asks the session's screen saver, which yields a cookie. The mutex guards only the
 * handle map and the id counter; every bus call runs outside it.
 */
#include "platform/sleep_inhibitor.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace kestrelbay::platform {
namespace {

// For each hold, an fd of -1 means it was taken from the screen saver and is released through its
// cookie.
struct Hold {
  int fd = -1;               // the login manager's lock: closing it releases
  std::uint32_t cookie = 0;  // the screen saver's
};

std::mutex lock;
std::map<std::uint32_t, Hold> holds;
// Ids start at 1 and only grow, so an id is not reused while it is live.
std::uint32_t next_id = 1;
// Timeout of each bus call, in milliseconds.
constexpr int kTimeoutMs = 5000;

// Takes ownership of the GError, frees it and returns its message; a null error gives a fixed
// text.
std::string take_error(GError* e) {
  std::string text = e ? e->message : "unknown error";
  if (e) g_error_free(e);
  return text;
}

Result<int> login_manager_lock(const std::string& reason) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &err);
  if (!bus) return Err(take_error(err));
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", "idle:sleep", "Kestrelbay", reason.c_str(), "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &fds, nullptr, &err);
  g_object_unref(bus);
  if (!reply) return Err(take_error(err));
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  // The reply holds an index into the descriptor list, not the descriptor itself;
  // g_unix_fd_list_get returns a duplicate, so the list can be unreferenced right after.
  int fd = fds ? g_unix_fd_list_get(fds, index, &err) : -1;
  if (fds) g_object_unref(fds);
  if (fd < 0) return Err(take_error(err));
  return fd;
}

GDBusConnection* session_bus(GError** err) { return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err); }

Result<std::uint32_t> screen_saver_cookie(const std::string& reason) {
  GError* err = nullptr;
  GDBusConnection* bus = session_bus(&err);
  if (!bus) return Err(take_error(err));
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                                "org.freedesktop.ScreenSaver", "Inhibit",
                                                g_variant_new("(ss)", "Kestrelbay", reason.c_str()),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &err);
  g_object_unref(bus);
  if (!reply) return Err(take_error(err));
  guint32 cookie = 0;
  g_variant_get(reply, "(u)", &cookie);
  g_variant_unref(reply);
  return static_cast<std::uint32_t>(cookie);
}

}  // namespace

Result<std::uint32_t> inhibit_sleep(const std::string& reason) {
  Hold hold;
  auto fd = login_manager_lock(reason);
  if (fd) {
    hold.fd = *fd;
  } else {
    auto cookie = screen_saver_cookie(reason);
    if (!cookie) return Err("Could not keep the computer awake: " + fd.error() + "; " + cookie.error());
    hold.cookie = *cookie;
  }
  // The lock is taken only after the bus calls, so a slow bus does not block other callers.
  std::lock_guard<std::mutex> g(lock);
  std::uint32_t id = next_id++;
  holds[id] = hold;
  return id;
}

Result<void> release_sleep(std::uint32_t id) {
  Hold hold;
  {
    std::lock_guard<std::mutex> g(lock);
    auto it = holds.find(id);
    // An unknown or already released id counts as success.
    if (it == holds.end()) return {};
    hold = it->second;
    // Erased before the descriptor is closed or the bus is called, so a second release of the same
    // id finds nothing.
    holds.erase(it);
  }
  // Closing the descriptor is all it takes to drop the login manager's lock.
  if (hold.fd >= 0) {
    ::close(hold.fd);
    return {};
  }
  GError* err = nullptr;
  GDBusConnection* bus = session_bus(&err);
  if (!bus) return Err(take_error(err));
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                                "org.freedesktop.ScreenSaver", "UnInhibit", g_variant_new("(u)", hold.cookie),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &err);
  g_object_unref(bus);
  if (!reply) return Err(take_error(err));
  g_variant_unref(reply);
  return {};
}

}  // namespace kestrelbay::platform
