#include "gallery/commands.hpp"

#include "common/install_settings.hpp"
#include "common/text.hpp"
#include "common/log.hpp"
#include "gallery/probe.hpp"
#include "gallery/slug.hpp"

namespace kestrelbay::gallery {
namespace {

GalleryProbe probe_galleries_command(core::App app, std::string address) {
  auto settings = load_install_settings();
  std::string base =
      trim_trailing_slashes(settings ? settings->text(kGalleryBaseKey, kDefaultGalleryBase) : kDefaultGalleryBase);
  // A settings file that cannot be read, or a base that may not be used, sends
  // nothing: the answer says the site could not be asked.
  Result<void> usable = settings ? check_service_url(base) : Result<void>(Err(settings.error()));
  if (!usable && !slugify(address).empty()) {
    GalleryProbe probe;
    probe.base_url = url_for(base, slugify(address), 1);
    probe.errored = true;
    log_error_line("[gallery] probe failed for " + probe.base_url + ": " + usable.error());
    return probe;
  }
  return probe_galleries(app.runtime(), build_client(), base, address);
}

}  // namespace

void register_commands(core::CommandTable& table) {
  using core::command;
  using core::Run;
  table.add(command("probe_galleries", Run::Async, {"app", "address"}, &probe_galleries_command));
}

}  // namespace kestrelbay::gallery
