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
#include "core/jobs.hpp"
#include "core/runtime.hpp"
#include "core/uploaded.hpp"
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

  // The long jobs pages started, for a page that loads while they run.
  JobBoard& jobs() const { return impl_->jobs; }
  // Ends a job and tells every page how ("done", "failed" or "cancelled").
  void end_job(std::uint64_t id, std::string outcome, std::string error = {}) const;
  // Every file an upload finished in this run, numbered, for the upload tracker.
  UploadedFiles& uploaded() const { return impl_->uploaded; }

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
    JobBoard jobs;
    UploadedFiles uploaded;
  };
  std::shared_ptr<Impl> impl_;
};

// One job of the board for the span of a command body: it ends by the body's
// result, and as failed should the body leave by an exception.
class JobScope {
 public:
  JobScope(const App& app, std::string kind, Json request)
      : app_(app), id_(app.jobs().begin(std::move(kind), std::move(request))) {}
  // A job the board has already begun (an item of a batch).
  JobScope(const App& app, std::uint64_t id) : app_(app), id_(id) {}
  JobScope(const JobScope&) = delete;
  JobScope& operator=(const JobScope&) = delete;
  ~JobScope() {
    if (!ended_) app_.end_job(id_, "failed", "The job stopped unexpectedly");
  }
  std::uint64_t id() const { return id_; }
  // An error holding `cancel_text` is a cancel, any other a failure.
  template <class T>
  Result<T> finish(Result<T> result, std::string_view cancel_text) {
    ended_ = true;
    if (result) app_.end_job(id_, "done");
    else if (result.error().find(cancel_text) != std::string::npos) app_.end_job(id_, "cancelled", result.error());
    else app_.end_job(id_, "failed", result.error());
    return result;
  }

 private:
  App app_;
  std::uint64_t id_;
  bool ended_ = false;
};

// Begins a transfer's job: an item of the page's batch when `batch` names one
// ({id, index, driver}), refused as JobBoard::begin_item refuses; else a job of its own.
inline Result<std::uint64_t> begin_job(const App& app, std::string kind, Json request, const std::optional<Json>& batch,
                                       std::string_view stopped_text) {
  if (!batch) return app.jobs().begin(std::move(kind), std::move(request));
  auto claim = JobBoard::claim_from(*batch);
  if (!claim) return Err(claim.error());
  return app.jobs().begin_item(std::move(kind), std::move(request), *claim, stopped_text);
}

}  // namespace kestrelbay::core
