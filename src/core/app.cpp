/*
 * Implements the application handle: every copy shares one Impl with the host, runtime, options,
 * managed state, job board and upload list. emit stamps a payload through the board and the upload
 * list, serializes it and queues delivery on the main thread. The folder getters read the
 * environment, and managed state is a type-keyed map behind a mutex.
 */
#include "core/app.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/os_error.hpp"

namespace kestrelbay::core {
namespace fs = std::filesystem;

App::App(WindowHost& host, Runtime& runtime, AppOptions options)
    : impl_(std::make_shared<Impl>()) {
  impl_->host = &host;
  impl_->runtime = &runtime;
  impl_->options = std::move(options);
}

Result<void> App::emit(std::string_view event, const Json& payload) const {
  // the board names the batch of an event's job; the run numbers its finished files
  Json stamped = payload;
  impl_->jobs.observe(event, stamped);
  auto numbered = impl_->uploaded.observe(event, stamped);
  // When the upload list returns its own copy, that copy replaces the stamped payload; the JSON is
  // serialized here so the queued closure carries only text.
  std::string text = (numbered ? *numbered : stamped).dump();
  // The closure keeps its own reference to Impl, so delivery still works if every App copy is gone
  // before the main thread runs it; emit_all's result is dropped and emit reports Ok regardless.
  auto impl = impl_;
  impl->host->dispatch([impl, name = std::string(event), text = std::move(text)] {
    (void)impl->host->emit_all(name, text);
  });
  return Ok();
}

void App::end_job(std::uint64_t id, std::string outcome, std::string error) const {
  if (auto job = impl_->jobs.end(id, std::move(outcome), std::move(error))) (void)emit(kJobEndedEvent, JobBoard::to_json(*job));
}

namespace {
Result<fs::path> xdg_dir(const char* var, const char* home_suffix) {
  // A variable that is unset, empty or relative is ignored; with HOME=/home/u and no
  // XDG_CONFIG_HOME, config_dir gives /home/u/.config followed by the identifier.
  if (const char* v = std::getenv(var); v && *v && fs::path(v).is_absolute()) return fs::path(v);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return Err("No such file or directory: the home folder is unknown");
  return fs::path(home) / home_suffix;
}
}  // namespace

Result<fs::path> App::config_dir() const {
  auto base = xdg_dir("XDG_CONFIG_HOME", ".config");
  if (!base) return base;
  return *base / identifier();
}

Result<fs::path> App::data_dir() const {
  auto base = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!base) return base;
  return *base / identifier();
}

Result<fs::path> App::resource_dir() const {
  if (impl_->options.resource_dir) return *impl_->options.resource_dir;
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Err(os_error_text(ec));
  return exe.parent_path();
}

void App::manage_erased(std::type_index type, const char* name, std::shared_ptr<void> value) const {
  std::lock_guard lock(impl_->mu);
  if (!impl_->state.emplace(type, std::move(value)).second) {
    std::fprintf(stderr, "state for type '%s' is already being managed\n", name);
    std::abort();
  }
}

std::shared_ptr<void> App::find_erased(std::type_index type) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->state.find(type);
  return it == impl_->state.end() ? nullptr : it->second;
}

}  // namespace kestrelbay::core
