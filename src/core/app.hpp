#pragma once
// The application handle: cheap to copy, kept by tasks and blocking jobs. It
// reaches the window host, the runtime, the per-user folders and managed state.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>

#include "common/json.hpp"
#include "common/result.hpp"
#include "core/runtime.hpp"
#include "core/window_host.hpp"

namespace kestrelbay::core {

inline constexpr const char* kAppIdentifier = "com.orvel.kestrelbay";

struct AppOptions {
  std::string identifier = kAppIdentifier;
  // Where shipped resources lie; default the executable's folder.
  std::optional<std::filesystem::path> resource_dir;
};

class App {
 public:
  App(WindowHost& host, Runtime& runtime, AppOptions options = {});

  WindowHost& window() const { return *impl_->host; }
  Runtime& runtime() const { return *impl_->runtime; }
  const std::string& identifier() const { return impl_->options.identifier; }

  // Emits to every window from any thread; the delivery happens on the main thread.
  Result<void> emit(std::string_view event, const Json& payload) const;

  // The per-user configuration folder of the identifier ($XDG_CONFIG_HOME, else ~/.config).
  Result<std::filesystem::path> config_dir() const;
  // The per-user data folder ($XDG_DATA_HOME, else ~/.local/share).
  Result<std::filesystem::path> data_dir() const;
  // Folder of installed resource files (changelogs, ffmpeg).
  Result<std::filesystem::path> resource_dir() const;

  // Managed state, one value per type. Registering a type twice stops the program.
  template <class T>
  void manage(std::shared_ptr<T> value) const {
    manage_erased(std::type_index(typeid(T)), typeid(T).name(), std::move(value));
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return std::static_pointer_cast<T>(find_erased(std::type_index(typeid(T))));
  }

 private:
  void manage_erased(std::type_index type, const char* name, std::shared_ptr<void> value) const;
  std::shared_ptr<void> find_erased(std::type_index type) const;

  struct Impl {
    WindowHost* host;
    Runtime* runtime;
    AppOptions options;
    mutable std::mutex mu;
    std::map<std::type_index, std::shared_ptr<void>> state;
  };
  std::shared_ptr<Impl> impl_;
};

}  // namespace kestrelbay::core
