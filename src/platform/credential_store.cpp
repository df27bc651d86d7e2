#include "platform/credential_store.hpp"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kestrelbay::platform {
namespace {

const SecretSchema* upload_schema() {
  static const SecretSchema schema = {
      "com.orvel.kestrelbay.ServerLogin",
      SECRET_SCHEMA_NONE,
      {
          {"host", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"port", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// A locked keyring may ask for an unlock prompt that nobody answers; the call is
// cancelled after this long instead of holding a pool thread for ever.
constexpr auto kCallLimit = std::chrono::seconds(30);

// Cancels the call's GCancellable when the limit passes first.
class Watchdog {
 public:
  Watchdog() : cancellable_(g_cancellable_new()), thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
    g_object_unref(cancellable_);
  }
  GCancellable* cancellable() const { return cancellable_; }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, kCallLimit, [this] { return done_; })) g_cancellable_cancel(cancellable_);
  }
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

Error store_error(GError* error) {
  std::string text = "The system credential store is not available: ";
  text += error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return Err(std::move(text));
}

}  // namespace

Result<void> store_password(const CredentialKey& key, const std::string& password) {
  Watchdog watchdog;
  GError* error = nullptr;
  const std::string label = "Kestrelbay: " + key.username + "@" + key.host + ":" + std::to_string(key.port);
  const gboolean ok = secret_password_store_sync(
      upload_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), watchdog.cancellable(),
      &error, "host", key.host.c_str(), "port", static_cast<int>(key.port), "username", key.username.c_str(),
      nullptr);
  if (!ok) return store_error(error);
  return Ok();
}

Result<std::optional<std::string>> lookup_password(const CredentialKey& key) {
  Watchdog watchdog;
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(upload_schema(), watchdog.cancellable(), &error, "host",
                                             key.host.c_str(), "port", static_cast<int>(key.port), "username",
                                             key.username.c_str(), nullptr);
  if (error) {
    if (found) secret_password_free(found);
    return store_error(error);
  }
  if (!found) return std::optional<std::string>{};
  std::string password(found);
  secret_password_free(found);  // wipes the library's copy
  return std::optional<std::string>{std::move(password)};
}

Result<void> delete_password(const CredentialKey& key) {
  Watchdog watchdog;
  GError* error = nullptr;
  secret_password_clear_sync(upload_schema(), watchdog.cancellable(), &error, "host", key.host.c_str(), "port",
                             static_cast<int>(key.port), "username", key.username.c_str(), nullptr);
  if (error) return store_error(error);
  return Ok();
}

}  // namespace kestrelbay::platform
