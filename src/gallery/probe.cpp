/*
 * Finds which numbered guest pages exist for an address by sending HEAD requests through blocking
 * tasks on the runtime. It then fills in each page's details and orders the hits. Candidates go
 * out kBatchSize at a time, up to kMaxBatches batches. Probing stops after a batch whose last
 * candidate is not a hit. Only when two or more pages exist are they fetched with GET and their
 * preview images asked with HEAD. The details are matched back to the hits by suffix. Every task
 * holds a copy of the shared client pointer, so the client outlives the tasks.
 */
#include "gallery/probe.hpp"

#include <mutex>

#include "common/log.hpp"
#include "common/text.hpp"
#include "gallery/page_parse.hpp"
#include "gallery/slug.hpp"

namespace kestrelbay::gallery {
namespace {

constexpr std::uint32_t kBatchSize = 3;
constexpr std::uint32_t kMaxBatches = 5;

bool is_success(long status) { return status >= 200 && status <= 299; }

// Only visible ASCII and tabs make a header value that can be read as text.
bool is_visible_ascii(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

bool goes_before(const GalleryHit& x, const GalleryHit& y) {
  // Descending gallery number when both hits have one. A hit with no number is compared by
  // descending suffix instead.
  if (x.gallery_id && y.gallery_id) return *x.gallery_id > *y.gallery_id;
  return x.suffix > y.suffix;
}

}  // namespace

void to_json(Json& j, const GalleryHit& hit) {
  j = Json::object();
  j["url"] = hit.url;
  j["suffix"] = hit.suffix;
  j["galleryId"] = hit.gallery_id;
  j["address"] = hit.address;
  j["deliveredOn"] = hit.delivered_on;
}

void to_json(Json& j, const GalleryProbe& probe) {
  j = Json::object();
  j["baseUrl"] = probe.base_url;
  j["hits"] = Json::array();
  for (const auto& hit : probe.hits) j["hits"].push_back(Json(hit));
  j["errored"] = probe.errored;
}

Result<HttpResponse> GalleryClient::send(const std::string& method, const std::string& url) {
  HttpRequest request;
  request.method = method;
  request.url = url;
  request.headers = {"User-Agent: " + user_agent};
  // The connect limit equals the whole limit, so connecting alone may use up the full budget.
  request.connect_timeout = total_timeout;
  request.total_timeout = total_timeout;
  request.max_redirects = max_redirects;
  return http.send(request);
}

std::shared_ptr<GalleryClient> build_client() {
  static std::once_flag once;
  static std::shared_ptr<GalleryClient> client;
  // Concurrent first calls build a single client, and every later call returns that same pointer.
  std::call_once(once, [] { client = std::make_shared<GalleryClient>(); });
  return client;
}

GalleryMeta fetch_metadata(GalleryClient& client, const std::string& url) {
  GalleryMeta meta;
  auto page_response = client.send("GET", url);
  // A failed or non-2xx page request leaves every detail empty.
  if (!page_response || !is_success(page_response->status)) return meta;
  const std::string page = utf8_lossy(page_response->body);
  if (auto image = parse_preview_image(page)) {
    auto image_response = client.send("HEAD", *image);
    if (image_response && is_success(image_response->status)) {
      const std::string* modified = image_response->header("Last-Modified");
      // The delivery date is set only from a 2xx HEAD with a printable Last-Modified. The id and
      // address still come from the page when the image request fails.
      if (modified && is_visible_ascii(*modified)) meta.delivered_on = rfc2822_date(*modified);
    }
  }
  meta.gallery_id = parse_gallery_id(page);
  meta.address = parse_address(page);
  return meta;
}

void order_hits(std::vector<GalleryHit>& hits) {
  for (std::size_t i = 1; i < hits.size(); ++i)
    for (std::size_t j = i; j > 0 && goes_before(hits[j], hits[j - 1]); --j) std::swap(hits[j], hits[j - 1]);
}

GalleryProbe probe_galleries(core::Runtime& runtime, const std::shared_ptr<GalleryClient>& client,
                             std::string_view gallery_base, std::string_view address) {
  const std::string slug = slugify(address);
  GalleryProbe probe;
  // The answer names the unsuffixed first address even when the slug is empty and nothing is
  // probed.
  probe.base_url = url_for(gallery_base, slug, 1);
  if (slug.empty()) return probe;

  for (std::uint32_t batch = 0; batch < kMaxBatches; ++batch) {
    std::vector<std::pair<std::string, core::JoinHandle<Result<HttpResponse>>>> tasks;
    for (std::uint32_t k = 1; k <= kBatchSize; ++k) {
      // Batch 0 asks suffixes 1, 2 and 3, and batch 1 asks 4, 5 and 6. Suffix 1 has no "-1" in its
      // address.
      std::string url = url_for(gallery_base, slug, batch * kBatchSize + k);
      auto task = runtime.spawn_blocking([client, url] { return client->send("HEAD", url); });
      tasks.emplace_back(std::move(url), std::move(task));
    }
    bool last_was_hit = false;
    for (std::uint32_t k = 0; k < kBatchSize; ++k) {
      auto& [url, task] = tasks[k];
      auto joined = task.join();
      // Reset for every candidate, so only the batch's last candidate decides whether another
      // batch is sent. If suffixes 1 and 2 exist but 3 does not, probing stops after the first
      // batch.
      last_was_hit = false;
      if (!joined) {
        log_error_line("[gallery] probe task panicked: " + joined.error());
        probe.errored = true;
      } else if (!*joined) {
        log_error_line("[gallery] probe failed for " + url + ": " + joined->error());
        probe.errored = true;
      } else if (is_success((*joined)->status)) {
        // k counts from 0 here, so batch * 3 + k + 1 is the same number that built this URL.
        probe.hits.push_back(GalleryHit{url, batch * kBatchSize + k + 1, {}, {}, {}});
        last_was_hit = true;
      }
    }
    if (!last_was_hit) break;
  }
  // A single page gets no details and needs no ordering.
  if (probe.hits.size() < 2) return probe;

  std::vector<core::JoinHandle<std::pair<std::uint32_t, GalleryMeta>>> details;
  for (const auto& hit : probe.hits) {
    details.push_back(runtime.spawn_blocking([client, url = hit.url, suffix = hit.suffix] {
      return std::pair{suffix, fetch_metadata(*client, url)};
    }));
  }
  for (auto& task : details) {
    auto joined = task.join();
    if (!joined) continue;  // a lost task only loses its details
    for (auto& hit : probe.hits) {
      // Suffixes are unique among the hits, so each result fills exactly one hit.
      if (hit.suffix != joined->first) continue;
      hit.gallery_id = joined->second.gallery_id;
      hit.address = std::move(joined->second.address);
      hit.delivered_on = std::move(joined->second.delivered_on);
    }
  }
  order_hits(probe.hits);
  return probe;
}

}  // namespace kestrelbay::gallery
