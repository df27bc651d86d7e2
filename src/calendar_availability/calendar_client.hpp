#pragma once
// A small Google Calendar v3 client on calendar "primary". Every request asks
// the authenticator for a token for the calendar events scope; ids and values
// are percent-encoded, so page input never adds a path segment or a parameter.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace kestrelbay::calendar_availability {

class Authenticator;

// Google asks clients to retry a busy or failing service (429, a 403 rate
// limit, 500/502/503/504) with growing, jittered waits and to honour
// Retry-After. The waits stay well under a minute in all.
struct CalendarBackoff {
  int attempts = 5;  // the first try included
  std::chrono::milliseconds first{1000};
  std::chrono::milliseconds longest{8000};
  // The sum of all waits of one request; a Retry-After beyond it ends the retries.
  std::chrono::milliseconds budget{30000};
  // How a wait is spent; empty sleeps the thread.
  std::function<void(std::chrono::milliseconds)> sleep;
};
// The process's policy; tests replace its sleep.
CalendarBackoff& calendar_backoff();

// Whether an answer is one Google asks to retry: 429, 500, 502, 503, 504, or a
// 403 whose reason is rateLimitExceeded or userRateLimitExceeded.
bool google_asks_retry(long status, std::string_view body);
// A rate limit only (429 or a 403 rate limit): the request was not carried out.
bool google_rate_limited(long status, std::string_view body);
// The wait a Retry-After value asks for (seconds or an HTTP date), if it is one.
std::optional<std::chrono::milliseconds> retry_after_wait(std::string_view value);

class CalendarClient {
 public:
  using Params = std::vector<std::pair<std::string, std::string>>;
  CalendarClient(std::string api_base, std::shared_ptr<Authenticator> auth);

  // Error texts are the client's own (each ends with a line break, except the
  // transport's message).
  Result<Json> list_events(const Params& params);
  // Follows nextPageToken from the first page on, for at most max_pages pages,
  // handing each page's items to on_items; the first failed page ends it with
  // that page's error. before_next runs before each page after the first.
  Result<void> list_event_pages(const Params& params, int max_pages, const std::function<void(Json& items)>& on_items,
                                const std::function<void()>& before_next = {});
  Result<Json> get_event(std::string_view event_id);
  Result<Json> insert_event(const Json& event, const Params& params = {});
  Result<Json> patch_event(std::string_view event_id, const Json& patch, const Params& params = {});
  // An event that is already gone (410, or 404 for none) counts as deleted.
  Result<void> delete_event(std::string_view event_id, const Params& params = {});

  const std::string& api_base() const { return api_base_; }
  const std::shared_ptr<Authenticator>& authenticator() const { return auth_; }

 private:
  // The final answer after the retries Google asks for; only a transport failure is an error.
  Result<HttpResponse> exchange(const std::string& method, const std::string& path, const Params& params,
                                const Json* body);
  Result<HttpResponse> send(std::string method, std::string path, const Params& params, const Json* body);
  Result<Json> call_json(std::string method, std::string path, const Params& params, const Json* body);

  std::string api_base_;
  std::shared_ptr<Authenticator> auth_;
};

// The one-line debug form of a client error, for log lines.
std::string calendar_error_debug(std::string_view text);
// The same for a log line: a response body the error quotes is left out, since a
// server (or a proxy before it) may echo the request's token in it.
std::string calendar_error_for_log(std::string_view text);

}  // namespace kestrelbay::calendar_availability
