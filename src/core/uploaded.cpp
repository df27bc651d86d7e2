/*
 * Numbers each upload-file-done object payload from one counter, keeps copies of the newest kKept,
 * and gives back those numbered above a page's last handled seq.
 */
#include "core/uploaded.hpp"

namespace kestrelbay::core {

std::optional<Json> UploadedFiles::observe(std::string_view event, const Json& payload) {
  if (event != kUploadFileDoneEvent || !payload.is_object()) return std::nullopt;
  Json numbered = payload;
  std::lock_guard g(mu_);
  numbered["seq"] = next_++;
  kept_.push_back(numbered);
  while (kept_.size() > kKept) kept_.pop_front();
  return numbered;
}

Json UploadedFiles::after(std::uint64_t after) const {
  std::lock_guard g(mu_);
  Json out = Json::array();
  for (const auto& f : kept_)
    if (f.at("seq").get<std::uint64_t>() > after) out.push_back(f);
  return out;
}

}  // namespace kestrelbay::core
