/*
 * Registers the async calculate_safety_tier command. It reads the census service addresses and key
 * from the installation settings and hands them, with the address, to calculate_safety_tier.
 */
#include "safety/commands.hpp"

#include "common/http_client.hpp"
#include "common/install_settings.hpp"
#include "common/text.hpp"
#include "safety/value_tier.hpp"

namespace kestrelbay::safety {
namespace {

Result<SafetyTier> calculate_safety_tier_command(std::string address) {
  // A blank address is answered before the settings are read, so missing settings cannot make it
  // fail.
  if (is_blank_address(address)) return SafetyTier{"green"};
  auto settings = load_install_settings();
  if (!settings) return Err(settings.error());
  CensusServices services;
  services.geocoder_base = trim_trailing_slashes(settings->text(kGeocoderBaseKey, kDefaultGeocoderBase));
  services.data_base = trim_trailing_slashes(settings->text(kDataBaseKey, kDefaultDataBase));
  services.api_key = settings->text(kApiKeyKey, "");
  // Both base addresses are checked before any request is sent.
  KB_TRY(check_service_url(services.geocoder_base));
  KB_TRY(check_service_url(services.data_base));
  return calculate_safety_tier(services, address);
}

}  // namespace

void register_commands(core::CommandTable& table) {
  using core::command;
  using core::Run;
  table.add(command("calculate_safety_tier", Run::Async, {"address"}, &calculate_safety_tier_command));
}

}  // namespace kestrelbay::safety
