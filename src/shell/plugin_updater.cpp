// The updater plug-in: the compiled-in key, and the compiled-in endpoint unless the
// installation settings name another; nothing the page can change.
// `check` remembers its offer; `download_and_install` installs only that offer and
// reports progress as "updater://download-progress" events.
#include <cstdlib>
#include <memory>
#include <mutex>

#include "common/install_settings.hpp"
#include "shell/plugin.hpp"
#include "updater/updater.hpp"

namespace kestrelbay::shell {
namespace {

std::filesystem::path update_download_dir(const ShellConfig& config) {
  std::filesystem::path cache;
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x == '/') cache = x;
  else if (const char* h = std::getenv("HOME"); h && *h == '/') cache = std::filesystem::path(h) / ".cache";
  else cache = "/tmp";
  return cache / config.identifier / "updates";
}

updater::UpdaterConfig updater_config(const ShellConfig& config) {
  updater::UpdaterConfig c;
  c.endpoints = config.updater_endpoints;
  // The installation may name another update site (a local one for the local
  // run); the packages it offers are still checked against the compiled key.
  if (auto settings = load_install_settings(); settings) {
    if (auto site = settings->text("updater_endpoint", ""); !site.empty()) c.endpoints = {site};
  }
  // The trust store the rest of the program's TLS uses, when one is named.
  if (const char* store = std::getenv("SSL_CERT_FILE"); store && *store == '/') c.ca_file = store;
  c.public_key = config.updater_pubkey;
  c.current_version = config.version;
  c.download_dir = update_download_dir(config);
  return c;
}

struct UpdaterState {
  std::mutex mutex;
  std::optional<updater::UpdateOffer> offer;
  bool installing = false;
};

Json progress_payload(const updater::DownloadEvent& e) {
  switch (e.kind) {
    case updater::DownloadEvent::Started: {
      Json data = Json::object();
      if (e.content_length) data["contentLength"] = *e.content_length;
      return Json{{"event", "Started"}, {"data", data}};
    }
    case updater::DownloadEvent::Progress:
      return Json{{"event", "Progress"}, {"data", {{"chunkLength", e.chunk_length}}}};
    case updater::DownloadEvent::Finished:
      break;
  }
  return Json{{"event", "Finished"}};
}

}  // namespace

Plugin updater_plugin() {
  auto state = std::make_shared<UpdaterState>();
  Plugin p{"updater", {}};
  p.commands["check"] = in_pool([state](ShellContext& ctx, const PluginCall&) -> core::Reply {
    updater::Updater u(updater_config(*ctx.config));
    auto offer = u.check();
    if (!offer) return Err(offer.error());
    std::lock_guard lock(state->mutex);
    state->offer = *offer;
    return *offer ? updater::offer_json(**offer) : Json(nullptr);
  });
  auto install = in_pool([state](ShellContext& ctx, const PluginCall&) -> core::Reply {
    std::optional<updater::UpdateOffer> offer;
    {
      std::lock_guard lock(state->mutex);
      if (!state->offer) return Err("No update is on offer: check for updates first");
      if (state->installing) return Err("An update is already being installed");
      state->installing = true;
      offer = state->offer;
    }
    updater::Updater u(updater_config(*ctx.config));
    auto app = *ctx.app;
    auto done = u.download_and_install(*offer, [app](const updater::DownloadEvent& e) mutable {
      (void)app.emit("updater://download-progress", progress_payload(e));
    });
    std::lock_guard lock(state->mutex);
    state->installing = false;
    if (!done) return Err(done.error());
    state->offer.reset();
    return Json(nullptr);
  });
  p.commands["download_and_install"] = install;
  // Unverified bytes never wait around for a later install: only the one-step call exists.
  p.commands["download"] = not_supported();
  p.commands["install"] = not_supported();
  return p;
}

}  // namespace kestrelbay::shell
