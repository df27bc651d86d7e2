#pragma once
// Finds the guest galleries of a shoot address by asking for the pages whose
// addresses the slug gives: HEAD of up to 15 candidates, three at a time, then
// the details of each page when two or more exist.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_client.hpp"
#include "common/json.hpp"
#include "core/runtime.hpp"

namespace kestrelbay::gallery {

struct GalleryHit {
  std::string url;
  std::uint32_t suffix = 1;
  std::optional<std::uint64_t> gallery_id;
  std::optional<std::string> address;
  std::optional<std::string> delivered_on;  // "%Y-%m-%d"
};

struct GalleryProbe {
  std::string base_url;
  std::vector<GalleryHit> hits;
  bool errored = false;  // a candidate request failed; it counts as absent
};

void to_json(Json& j, const GalleryHit& hit);
void to_json(Json& j, const GalleryProbe& probe);

struct GalleryMeta {
  std::optional<std::uint64_t> gallery_id;
  std::optional<std::string> address;
  std::optional<std::string> delivered_on;
};

// The module's one client: its user agent, limits and redirect rule go with every
// request, and its handles keep their connections between requests.
struct GalleryClient {
  std::string user_agent = "Kestrelbay/1.0";
  std::chrono::milliseconds total_timeout{8'000};
  int max_redirects = 10;
  HttpClient http;

  Result<HttpResponse> send(const std::string& method, const std::string& url);
};

// The shared client, made on first use (also when several calls need it at once).
std::shared_ptr<GalleryClient> build_client();

// GET of the page, then HEAD of its preview image; missing details stay empty.
GalleryMeta fetch_metadata(GalleryClient& client, const std::string& url);

// Hit x goes before y by descending gallery number when both have one, else by
// descending suffix. That relation is not a strict weak ordering, so the order
// is made by this fixed insertion procedure and never by a sort.
void order_hits(std::vector<GalleryHit>& hits);

// Never fails: a failed candidate is reported on standard error and in `errored`.
GalleryProbe probe_galleries(core::Runtime& runtime, const std::shared_ptr<GalleryClient>& client,
                             std::string_view gallery_base, std::string_view address);

}  // namespace kestrelbay::gallery
