/*
 * Drives the probe_galleries command against a local HTTP server that serves numbered guest pages
 * for one address slug, then checks which candidates were asked for, the hits and their order, and
 * what is written to standard error. GallerySite keeps pages, images and per-candidate overrides
 * behind one mutex and answers every request through reply, optionally holding HEAD probes so
 * overlap can be counted. Candidates are probed with HEAD in batches of three, a batch's last
 * candidate decides whether the next batch runs, and pages are fetched with GET only when two or
 * more hits exist. Each site points the settings environment variable at its own file naming the
 * gallery base.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/json.hpp"
#include "gallery/commands.hpp"
#include "gallery/probe.hpp"
#include "gallery/slug.hpp"
#include "support/google_test_server.hpp"
#include "support/test_app.hpp"

namespace kestrelbay::gallery {
namespace {
using namespace std::chrono_literals;
using testing::CannedReply;
using testing::HttpExchange;
using testing::HttpStandIn;

// kSlug is the slug the command must derive from kAddress, since every candidate path is matched
// against it.
constexpr const char* kAddress = "12 Elm St., Austin";
constexpr const char* kSlug = "12-elm-st-austin";

// Builds a guest page whose og:title and og:image values go in exactly as given, so tests can put
// entities in them; the id sits in the script's JSON, and the rooms array that follows holds the
// first ] after it.
std::string page(std::optional<std::uint64_t> id, std::optional<std::string> title,
                 std::optional<std::string> image) {
  std::string html = "<!doctype html><html><head>";
  if (title) html += "<meta property=\"og:title\" content=\"" + *title + "\" />";
  if (image) html += "<meta property=\"og:image\" content=\"" + *image + "\" />";
  html += "</head><body><script id=\"__NEXT_DATA__\">{\"props\":{\"pageProps\":{";
  if (id) html += "\"galleryId\":" + std::to_string(*id) + ",";
  html += "\"rooms\":[\"Kitchen\"]}}}</script></body></html>";
  return html;
}

CannedReply image_reply(std::optional<std::string> last_modified, int status = 200) {
  CannedReply r{status, "image/jpeg", std::string(2048, 'j')};
  if (last_modified) r.headers = {{"Last-Modified", *last_modified}};
  return r;
}

// The company's site: guest pages by candidate number, preview images, and
// what a test wants a single candidate's request to do instead.
class GallerySite {
 public:
  // Every request the server gets goes to reply. The settings variable is overwritten for the
  // whole process, so a command run afterwards reads this site's file, which names this server's
  // guest path as the gallery base.
  GallerySite() : server([this](const HttpExchange& ex) { return reply(ex); }) {
    ::setenv("KESTRELBAY_SETTINGS", settings_path.c_str(), 1);
    write_settings(base());
  }
  ~GallerySite() { server.release_hung(); }

  std::string base() const { return server.base() + "/dashboard/guest"; }
  std::string candidate(int n) const { return url_for(base(), kSlug, static_cast<std::uint32_t>(n)); }
  void write_settings(const std::string& gallery_base) {
    testing::write_file(settings_path, Json{{kGalleryBaseKey, gallery_base}}.dump());
  }

  void add_pages(std::initializer_list<int> numbers, const std::string& html = page({}, {}, {})) {
    std::lock_guard lock(mu);
    for (int n : numbers) pages[n] = html;
  }
  void set_page(int n, std::string html) {
    std::lock_guard lock(mu);
    pages[n] = std::move(html);
  }
  void set_image(const std::string& name, CannedReply r) {
    std::lock_guard lock(mu);
    images["/img/" + name] = std::move(r);
  }
  std::string image_url(const std::string& name) const { return server.base() + "/img/" + name; }
  // Replaces the answer to candidate n, for HEAD and GET alike.
  void set_override(int n, std::function<CannedReply(const HttpExchange&)> fn) {
    std::lock_guard lock(mu);
    overrides[n] = std::move(fn);
  }

  // Candidate numbers asked for with HEAD, in arrival order.
  std::vector<int> probed() const {
    std::vector<int> out;
    for (const auto& ex : server.requests())
      if (ex.method == "HEAD" && candidate_of(ex.path) > 0) out.push_back(candidate_of(ex.path));
    return out;
  }
  std::size_t count(const std::string& method) const {
    std::size_t n = 0;
    for (const auto& ex : server.requests()) n += ex.method == method;
    return n;
  }

  // Maps a request path back to its candidate number: 1 for the bare slug and n for slug-n up to
  // 20, so /dashboard/guest/12-elm-st-austin-3 is 3; any other path gives 0, which reply and
  // probed treat as no candidate.
  int candidate_of(const std::string& path) const {
    const std::string prefix = "/dashboard/guest/";
    for (int n = 1; n <= 20; ++n)
      if (path == prefix + (n < 2 ? std::string(kSlug) : std::string(kSlug) + "-" + std::to_string(n))) return n;
    return 0;
  }

  testing::TempDir tmp;
  std::filesystem::path settings_path = tmp.path() / "kestrelbay-settings.json";
  // hold_probes makes reply delay candidate HEAD requests; in_flight and max_in_flight count those
  // requests and are guarded by flight_mu.
  std::atomic<bool> hold_probes{false};
  std::mutex flight_mu;
  std::condition_variable flight_cv;
  int in_flight = 0;
  int max_in_flight = 0;
  // Guards the three maps below, which the test writes while server threads read them in reply.
  mutable std::mutex mu;
  std::map<int, std::string> pages;
  std::map<std::string, CannedReply> images;
  std::map<int, std::function<CannedReply(const HttpExchange&)>> overrides;
  // Declared last, so it is built after, and destroyed before, the locks and maps that reply reads
  // from the server's threads.
  HttpStandIn server;

 private:
  // Answers in a fixed order: an override for the candidate, then its page, then an image keyed by
  // the full path, which also serves non-candidate paths such as redirect targets, and otherwise a
  // 404 page; an override wins over a page added for the same number.
  CannedReply reply(const HttpExchange& ex) {
    const int n = candidate_of(ex.path);
    if (n > 0 && ex.method == "HEAD" && hold_probes) {
      // Each probe waits (a little while at most) for two others to arrive, so
      // requests that could overlap do, however slowly the client's threads start.
      std::unique_lock lock(flight_mu);
      max_in_flight = std::max(max_in_flight, ++in_flight);
      flight_cv.notify_all();
      flight_cv.wait_for(lock, 1s, [&] { return in_flight >= 3; });
      lock.unlock();
      // The pause keeps each request counted a little after release, so a probe from a later batch
      // sent early would overlap it and raise max_in_flight above 3.
      std::this_thread::sleep_for(20ms);
      lock.lock();
      --in_flight;  // before the answer leaves, so the next batch never overlaps it in the count
    }
    std::lock_guard lock(mu);
    if (auto o = overrides.find(n); n > 0 && o != overrides.end()) return o->second(ex);
    if (auto p = pages.find(n); n > 0 && p != pages.end()) return CannedReply{200, "text/html; charset=utf-8", p->second};
    if (auto i = images.find(ex.path); i != images.end()) return i->second;
    return CannedReply{404, "text/html; charset=utf-8", "<h1>Gallery not found</h1>"};
  }
};

// Inclusive range, so numbers(1, 3) is {1, 2, 3}.
std::vector<int> numbers(int from, int to) {
  std::vector<int> out;
  for (int n = from; n <= to; ++n) out.push_back(n);
  return out;
}

// Runs probe_galleries through a fresh app for the given address; on an error it records a test
// failure and returns null JSON.
Json probe(GallerySite&, const std::string& address = kAddress) {
  testing::TestApp app(register_commands);
  auto reply = app.call("probe_galleries", {{"address", address}});
  EXPECT_TRUE(reply.ok()) << reply.error();
  return reply.ok() ? *reply : Json();
}

// The expected shape of one hit: the candidate's URL and number, with id, address and delivery
// date null unless given.
Json hit(const GallerySite& site, int n, Json id = nullptr, Json address = nullptr, Json delivered = nullptr) {
  return {{"url", site.candidate(n)}, {"suffix", n}, {"galleryId", id}, {"address", address}, {"deliveredOn", delivered}};
}

std::vector<int> suffixes(const Json& answer) {
  std::vector<int> out;
  for (const auto& h : answer["hits"]) out.push_back(h["suffix"].get<int>());
  return out;
}

TEST(ProbeGalleries, EmptySlugAsksNothing) {
  GallerySite site;
  // None of these characters reach the slug, so nothing is probed and baseUrl is the base with
  // only a slash added.
  EXPECT_EQ(probe(site, " ,. '' \u00E9 "), (Json{{"baseUrl", site.base() + "/"}, {"hits", Json::array()}, {"errored", false}}));
  EXPECT_TRUE(site.server.requests().empty());

  // Without the setting the real site's address is used.
  testing::write_file(site.settings_path, "{}");
  // With no base key in the settings, the default base constant is reported.
  EXPECT_EQ(probe(site, "")["baseUrl"], std::string(kDefaultGalleryBase) + "/");
}

TEST(ProbeGalleries, OnlyTheBarePageGivesOneHitWithoutDetails) {
  GallerySite site;
  site.add_pages({1}, page(77, "12 Elm St | Tallowmere", {}));
  // With a slug, baseUrl is candidate 1's address; the single hit keeps null details although page
  // 1 has an id and a title, since pages are fetched only for two or more hits.
  EXPECT_EQ(probe(site), (Json{{"baseUrl", site.candidate(1)}, {"hits", Json::array({hit(site, 1)})}, {"errored", false}}));
  auto probed = site.probed();
  std::sort(probed.begin(), probed.end());
  EXPECT_EQ(probed, numbers(1, 3));
  EXPECT_EQ(site.count("GET"), 0u) << "a single hit is never fetched";
}

TEST(ProbeGalleries, NextBatchOnlyWhileItsLastCandidateExists) {
  struct Case {
    std::set<int> existing;
    int last_probed;
  };
  // The next batch is probed only if the current batch's last candidate exists, and never beyond
  // 15: with all 15 present, candidate 16 is not asked for, though candidate_of would recognise
  // it.
  const Case cases[] = {
      {{}, 3},
      {{1, 2}, 3},
      {{1, 2, 3}, 6},
      {{3}, 6},  // a hit at the batch's end goes on even when the others are missing
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 12},
      {{3, 6, 9, 12, 15}, 15},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 15},
  };
  for (const auto& c : cases) {
    GallerySite site;
    for (int n : c.existing) site.add_pages({n});
    auto answer = probe(site);
    SCOPED_TRACE(answer.dump());
    auto probed = site.probed();
    std::sort(probed.begin(), probed.end());
    EXPECT_EQ(probed, numbers(1, c.last_probed));
    std::vector<int> expected(c.existing.rbegin(), c.existing.rend());  // no ids: descending suffix
    EXPECT_EQ(suffixes(answer), expected);
    // Pages are fetched with one GET per hit when there are two or more hits, and not at all for a
    // single hit.
    EXPECT_EQ(site.count("GET"), c.existing.size() >= 2 ? c.existing.size() : 0u);
    EXPECT_FALSE(answer["errored"].get<bool>());
  }
}

TEST(ProbeGalleries, AtMostThreeProbesInFlight) {
  GallerySite site;
  site.add_pages({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  // Each held probe waits until three are in flight or a second passes, so a batch sent together
  // reaches 3, and a probe of the next batch sent early would push the peak past it.
  site.hold_probes = true;
  auto answer = probe(site);
  EXPECT_EQ(answer["hits"].size(), 15u);
  EXPECT_EQ(site.probed().size(), 15u);
  std::lock_guard lock(site.flight_mu);
  EXPECT_EQ(site.max_in_flight, 3) << "the three of a batch at once, never more";
}

TEST(ProbeGalleries, DetailsOfEachHitAndTheirOrder) {
  GallerySite site;
  site.set_image("one.jpg", image_reply("Tue, 31 Dec 2024 23:30:00 -0600"));  // not the UTC date
  site.set_image("two.jpg", image_reply("Mon, 10 Mar 2025 14:00:00 GMT"));
  site.set_page(1, page(100, "12 Elm St, Austin | Tallowmere", site.image_url("one.jpg")));
  site.set_page(2, page(205, "12 Elm St &amp; Annex | Tallowmere", "//" + site.image_url("two.jpg").substr(7)));
  auto answer = probe(site);
  // Hit 2 comes first because its id 205 is larger than 100; its title is unescaped once, and hit
  // 1's date is the day in the header's own offset.
  EXPECT_EQ(answer, (Json{{"baseUrl", site.candidate(1)},
                          {"hits", Json::array({hit(site, 2, 205, "12 Elm St & Annex", nullptr),
                                                hit(site, 1, 100, "12 Elm St, Austin", "2024-12-31")})},
                          {"errored", false}}));
  // Two GETs, one per hit page, so the preview images are not fetched with GET.
  EXPECT_EQ(site.count("GET"), 2u);
}

TEST(ProbeGalleries, OrderByIdOnlyWhenBothHaveOne) {
  GallerySite site;
  // Hit 1 has an id and hit 2 none, so the larger suffix comes first; with ids 30, 10 and 20 all
  // present the order is by descending id.
  site.set_page(1, page(900, {}, {}));
  site.set_page(2, page({}, {}, {}));
  EXPECT_EQ(suffixes(probe(site)), (std::vector<int>{2, 1}));

  GallerySite ids;
  ids.set_page(1, page(30, {}, {}));
  ids.set_page(2, page(10, {}, {}));
  ids.set_page(3, page(20, {}, {}));
  EXPECT_EQ(suffixes(probe(ids)), (std::vector<int>{1, 3, 2}));
}

TEST(OrderHits, InsertionFromDiscoveryOrder) {
  // The relation mixes two keys and is not transitive, so only the insertion
  // procedure fixes the order.
  using Ids = std::vector<std::optional<std::uint64_t>>;
  // The expectations fit an insertion that appends each hit in discovery order and moves it left
  // while it should precede its neighbour: by larger id when both have one, not at all on equal
  // ids, otherwise by larger suffix. For 9, none, 5: 2 passes 1 by suffix giving 2,1; 3 with id 5
  // does not pass 1 with id 9, so it stays last: 2,1,3.
  const std::pair<Ids, std::vector<std::uint32_t>> cases[] = {
      {{5, std::nullopt, 9}, {3, 2, 1}},
      {{9, std::nullopt, 5}, {2, 1, 3}},
      {{1, 2, 3}, {3, 2, 1}},
      {{3, 2, 1}, {1, 2, 3}},
      {{std::nullopt, std::nullopt, std::nullopt}, {3, 2, 1}},
      {{7, 7, std::nullopt}, {3, 1, 2}},
      {{2, std::nullopt, 1, std::nullopt}, {4, 2, 1, 3}},
  };
  for (const auto& [ids, order] : cases) {
    std::vector<GalleryHit> hits;
    for (std::size_t i = 0; i < ids.size(); ++i)
      hits.push_back(GalleryHit{"u", static_cast<std::uint32_t>(i + 1), ids[i], {}, {}});
    order_hits(hits);
    std::vector<std::uint32_t> got;
    for (const auto& h : hits) got.push_back(h.suffix);
    EXPECT_EQ(got, order) << ::testing::PrintToString(order);
  }
}

TEST(ProbeGalleries, TroubleWithDetailsLeavesThemNullSilently) {
  GallerySite site;
  site.add_pages({1, 2, 3, 4, 5});
  // Candidate 1 answers the HEAD probe but fails its page GET with 500, so it is a hit with every
  // detail null.
  site.set_override(1, [](const HttpExchange& ex) {
    return ex.method == "HEAD" ? CannedReply{200, "text/html", ""} : CannedReply{500, "text/html", page(1, "One", {})};
  });
  site.set_page(2, page(2, "Two | T", {}));                                    // no preview tag
  site.set_page(3, page(3, "Three", site.image_url("missing.jpg")));         // image 404
  site.set_image("odd.jpg", image_reply("Tue, 31 Dec 2024 23:30:00 G\xC3\x89T"));
  site.set_page(4, page(4, "Four", site.image_url("odd.jpg")));              // header not plain ASCII
  site.set_image("bare.jpg", image_reply(std::nullopt));
  site.set_page(5, page(5, "   ", site.image_url("bare.jpg")));             // no Last-Modified, blank title
  ::testing::internal::CaptureStderr();
  auto answer = probe(site);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Hits still order by ids 5 down to 1; the blank title of 5 and the failed page of 1 leave null
  // addresses, and none of these failures is logged or sets errored.
  EXPECT_EQ(answer["hits"], Json::array({hit(site, 5, 5), hit(site, 4, 4, "Four"), hit(site, 3, 3, "Three"),
                                         hit(site, 2, 2, "Two"), hit(site, 1)}));
  EXPECT_FALSE(answer["errored"].get<bool>());
}

TEST(ProbeGalleries, FailedCandidateIsAbsentReportedAndProbingGoesOn) {
  GallerySite site;
  site.add_pages({1, 3});
  // Closing the connection without a reply makes the probe of 2 fail; 3 still exists, so the next
  // batch, 4 to 6, is probed.
  site.set_override(2, [](const HttpExchange&) {
    CannedReply r;
    r.drop = true;
    return r;
  });
  ::testing::internal::CaptureStderr();
  auto answer = probe(site);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[gallery] probe failed for " + site.candidate(2) + ": error sending request: Empty reply from server\n");
  EXPECT_TRUE(answer["errored"].get<bool>());
  EXPECT_EQ(suffixes(answer), (std::vector<int>{3, 1}));
  auto probed = site.probed();
  std::sort(probed.begin(), probed.end());
  EXPECT_EQ(probed, numbers(1, 6));
}

TEST(ProbeGalleries, LinesFollowCandidateOrderNotArrival) {
  GallerySite site;
  // Candidate 1 fails last, after a 300 ms delay, yet its line comes first: the failure lines
  // follow candidate order, not the order in which the failures happen.
  site.set_override(1, [](const HttpExchange&) {
    std::this_thread::sleep_for(300ms);
    CannedReply r;
    r.drop = true;
    return r;
  });
  site.set_override(2, [](const HttpExchange&) {
    CannedReply r;
    r.drop = true;
    return r;
  });
  site.set_override(3, [](const HttpExchange&) {
    // The redirect to an ftp address is refused while being followed, so candidate 3 fails too
    // and, as its batch's last candidate, ends the probing.
    CannedReply r{302, "text/html", ""};
    r.headers = {{"Location", "ftp://127.0.0.1/gallery"}};
    return r;
  });
  ::testing::internal::CaptureStderr();
  auto answer = probe(site);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[gallery] probe failed for " + site.candidate(1) + ": error sending request: Empty reply from server\n"
            "[gallery] probe failed for " + site.candidate(2) + ": error sending request: Empty reply from server\n"
            "[gallery] probe failed for " + site.candidate(3) +
                ": error following redirect: Refusing address with scheme ftp: only https is allowed\n");
  EXPECT_EQ(answer, (Json{{"baseUrl", site.candidate(1)}, {"hits", Json::array()}, {"errored", true}}));
  EXPECT_EQ(site.probed().size(), 3u) << "a failed last candidate ends the probing";
}

TEST(ProbeGalleries, RedirectsCountByTheirFinalAnswerAndEveryRequestNamesTheAgent) {
  GallerySite site;
  // Candidate 1 redirects to a page served from the images map, and candidate 2 to a path that
  // gets the 404 page, so only 1 and 3 are hits.
  site.set_override(1, [&](const HttpExchange&) {
    CannedReply r{302, "text/html", ""};
    r.headers = {{"Location", "/moved/one"}};
    return r;
  });
  site.set_override(2, [](const HttpExchange&) {
    CannedReply r{301, "text/html", ""};
    r.headers = {{"Location", "/moved/nowhere"}};
    return r;
  });
  site.add_pages({3});
  {
    std::lock_guard lock(site.mu);
    // images is keyed by full path and /moved/one maps to candidate 0, so this entry answers the
    // redirect target; mu is held because server threads read the map.
    site.images["/moved/one"] = CannedReply{200, "text/html", page(11, "Moved", {})};
  }
  auto answer = probe(site);
  EXPECT_EQ(suffixes(answer), (std::vector<int>{3, 1}));
  EXPECT_EQ(answer["hits"][1]["url"], site.candidate(1)) << "the candidate's own address, not where it led";
  EXPECT_EQ(answer["hits"][1]["galleryId"], 11);
  // Every request, redirect targets included, must carry the agent header and an empty body.
  for (const auto& ex : site.server.requests()) {
    EXPECT_EQ(ex.headers.at("user-agent"), "Kestrelbay/1.0") << ex.target;
    EXPECT_EQ(ex.body, "");
    if (ex.path == "/moved/nowhere") {
      EXPECT_EQ(ex.method, "HEAD");
    }
  }
}

TEST(ProbeGalleries, NoAnswerWithinTheLimitCountsAsFailed) {
  GallerySite site;
  site.add_pages({1, 2});
  site.set_override(3, [](const HttpExchange&) {
    CannedReply r;
    r.hang = true;
    return r;
  });
  testing::TestApp app(register_commands);
  auto client = std::make_shared<GalleryClient>();
  // Calling probe_galleries directly allows a client whose total time limit is 300 ms; candidate 3
  // never answers, so only that limit ends its request.
  client->total_timeout = 300ms;
  ::testing::internal::CaptureStderr();
  auto answer = Json(probe_galleries(app.runtime(), client, site.base(), kAddress));
  const std::string lines = ::testing::internal::GetCapturedStderr();
  // Releases the held reply once the probe has given up on it.
  site.server.release_hung();
  EXPECT_EQ(lines.rfind("[gallery] probe failed for " + site.candidate(3) + ": error sending request: ", 0), 0u)
      << lines;
  EXPECT_NE(lines.find("timed out"), std::string::npos) << lines;
  EXPECT_TRUE(answer["errored"].get<bool>());
  EXPECT_EQ(suffixes(answer), (std::vector<int>{2, 1}));
  // Candidate 3 is its batch's last and failed, so no further batch is probed.
  EXPECT_EQ(site.probed().size(), 3u);
}

TEST(ProbeGalleries, AnUnusableBaseSendsNothing) {
  GallerySite site;
  // A plain http base on another host and an ftp base are both refused: the failure is logged,
  // baseUrl still shows the base with the slug, and the final check shows no request reached the
  // server.
  for (const char* base : {"http://gallery.example.com/dashboard/guest", "ftp://127.0.0.1/dashboard/guest"}) {
    site.write_settings(base);
    ::testing::internal::CaptureStderr();
    auto answer = probe(site);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, (Json{{"baseUrl", std::string(base) + "/" + kSlug}, {"hits", Json::array()}, {"errored", true}}));
    EXPECT_EQ(lines.rfind("[gallery] probe failed for " + std::string(base) + "/" + kSlug + ": Refusing ", 0), 0u)
        << lines;
  }
  // Settings that are not JSON also set errored, and the request list is still empty, covering
  // every call in this test.
  testing::write_file(site.settings_path, "[not json");
  auto answer = probe(site);
  EXPECT_TRUE(answer["errored"].get<bool>());
  EXPECT_TRUE(site.server.requests().empty());
}

}  // namespace
}  // namespace kestrelbay::gallery
