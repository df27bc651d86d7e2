/*
 * Sends Google Calendar requests for the primary calendar and turns the answers into JSON or error
 * texts. The public methods build a path and call call_json, which goes through send to exchange.
 * exchange asks the authenticator for a token on every try, sends the request and repeats it on
 * the statuses Google asks to retry, with waits taken from the process-wide CalendarBackoff. send
 * turns a non-2xx answer into a failure text and call_json parses the body, while delete_event
 * calls exchange itself so that a missing event counts as done. calendar_error_for_log shortens
 * these texts so that quoted bodies stay out of logs.
 */
#include "calendar_availability/calendar_client.hpp"

#include <time.h>

#include <random>
#include <thread>

#include "calendar_availability/authenticator.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace kestrelbay::calendar_availability {

CalendarClient::CalendarClient(std::string api_base, std::shared_ptr<Authenticator> auth)
    : api_base_(std::move(api_base)), auth_(std::move(auth)) {
  while (!api_base_.empty() && api_base_.back() == '/') api_base_.pop_back();
}

namespace {
// Builds a one-line description of an answer for error texts. The body is cut to its first 1024
// bytes, passed through utf8_lossy, and marked with an ellipsis if it was longer. The content type
// and body are JSON-quoted so their quotes and line breaks stay escaped.
std::string describe_response(const HttpResponse& r) {
  constexpr size_t kMaxBody = 1024;
  std::string body = utf8_lossy(r.body.substr(0, kMaxBody));
  if (r.body.size() > kMaxBody) body += "…";
  return "Response { status: " + std::to_string(r.status) + ", content_type: " + Json(r.content_type).dump() +
         ", body: " + Json(body).dump() + " }";
}

bool success(long status) { return status >= 200 && status < 300; }

// Any answer whose body parses as JSON is reported as "Bad Request" with that JSON, whatever its
// status. Only a non-JSON body gets the status description. Both texts end with a line break.
std::string failure_text(const HttpResponse& r) {
  if (auto j = parse_json(r.body)) return "Bad Request: " + j->dump() + "\n";
  return "Http status indicates failure: " + describe_response(r) + "\n";
}

// The reasons of a Google error body ({"error":{"errors":[{"reason":…}]}}).
bool has_rate_limit_reason(std::string_view body) {
  // Any other shape (not JSON, no error object, no errors array, no matching reason) counts as no
  // rate-limit reason, so such a 403 is not retried.
  auto j = parse_json(body);
  if (!j || !j->is_object()) return false;
  auto error = j->find("error");
  if (error == j->end() || !error->is_object()) return false;
  auto errors = error->find("errors");
  if (errors == error->end() || !errors->is_array()) return false;
  for (const auto& e : *errors) {
    if (!e.is_object()) continue;
    auto reason = e.find("reason");
    if (reason != e.end() && reason->is_string() &&
        (*reason == "rateLimitExceeded" || *reason == "userRateLimitExceeded"))
      return true;
  }
  return false;
}

// Picks a wait uniformly between exp minus half and exp: for 4000 ms, half is 2000 and the result
// lies in 2000..4000 ms. Each thread keeps its own generator, seeded once, so no lock is needed.
std::chrono::milliseconds jittered(std::chrono::milliseconds exp) {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  const auto half = exp.count() / 2;
  std::uniform_int_distribution<long long> pick(0, half);
  return std::chrono::milliseconds(exp.count() - half + pick(gen));
}
}  // namespace

// A function-local static, created on first use and shared by every client in the process, so a
// change to it applies to all later requests.
CalendarBackoff& calendar_backoff() {
  static CalendarBackoff policy;
  return policy;
}

bool google_rate_limited(long status, std::string_view body) {
  return status == 429 || (status == 403 && has_rate_limit_reason(body));
}

bool google_asks_retry(long status, std::string_view body) {
  return google_rate_limited(status, body) || status == 500 || status == 502 || status == 503 || status == 504;
}

std::optional<std::chrono::milliseconds> retry_after_wait(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  // An all-digit value is a count of seconds, so "120" gives 120000 ms. More than nine digits is
  // taken as a full day, which also keeps stoll within range.
  if (value.find_first_not_of("0123456789") == std::string_view::npos) {
    if (value.size() > 9) return std::chrono::hours(24);
    return std::chrono::seconds(std::stoll(std::string(value)));
  }
  std::tm tm{};
  const std::string text(value);
  // Otherwise only the "Sun, 06 Nov 1994 08:49:37 GMT" form is accepted, and the whole text must
  // be consumed. The time is read as UTC through timegm, and a date already passed asks for no
  // wait.
  const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end || *end != '\0') return std::nullopt;
  const auto at = std::chrono::system_clock::from_time_t(::timegm(&tm));
  const auto now = std::chrono::system_clock::now();
  if (at <= now) return std::chrono::milliseconds(0);
  return std::chrono::duration_cast<std::chrono::milliseconds>(at - now);
}

std::string calendar_error_debug(std::string_view text) { return Json(utf8_lossy(text)).dump(); }

std::string calendar_error_for_log(std::string_view text) {
  // The client's own texts that quote a body, by the part before it.
  static constexpr std::string_view kQuoting[] = {"Bad Request: ", "Http status indicates failure: Response { status: ",
                                                  "invalid type: "};
  // For example, "Http status indicates failure: Response { status: 503, content_type: …" keeps
  // its text up to the comma, "…status: 503", and adds the note. "Bad Request: {…}" keeps only
  // "Bad Request: ". A text that starts with none of the prefixes is logged whole.
  for (auto prefix : kQuoting) {
    if (text.substr(0, prefix.size()) != prefix) continue;
    std::string head(prefix);
    if (prefix.back() == ' ' && prefix.find("status: ") != std::string_view::npos) {
      auto rest = text.substr(prefix.size());
      head += std::string(rest.substr(0, rest.find(',')));
    }
    return calendar_error_debug(head + " (response body not logged)");
  }
  // A JSON parse failure quotes the body after the parser's message.
  if (text.rfind("[json.exception.", 0) == 0) return calendar_error_debug("unreadable JSON answer (response body not logged)");
  return calendar_error_debug(text);
}

Result<HttpResponse> CalendarClient::exchange(const std::string& method, const std::string& path,
                                              const Params& params, const Json* body) {
  const CalendarBackoff& policy = calendar_backoff();
  // An insert that met a server error may have been carried out; only a rate
  // limit proves it was not, so only that is sent again.
  const bool repeatable = method != "POST";
  // The sum of the waits already spent on this request, checked against the budget.
  std::chrono::milliseconds waited{0};
  for (int attempt = 1;; ++attempt) {
    // Asked for every try: a refresh may have come due during a wait.
    auto token = auth_->token({kCalendarEventsScope});
    if (!token) return Err("Token retrieval failed: " + token.error() + "\n");
    // The caller's params are copied on each try and alt=json is added to the copy. The caller's
    // list is therefore never changed, and retries do not stack the parameter.
    Params all = params;
    all.emplace_back("alt", "json");
    HttpRequest req;
    req.method = method;
    req.url = api_base_ + path + "?" + form_encode(all);
    req.headers.push_back("Authorization: Bearer " + *token);
    req.headers.push_back("Accept: application/json");
    if (body) {
      req.headers.push_back("Content-Type: application/json");
      req.body = body->dump();
      req.has_body = true;
    }
    req.connect_timeout = std::chrono::seconds(10);
    req.total_timeout = std::chrono::seconds(60);
    auto resp = http_send(req);
    if (!resp) return resp;
    // A non-POST request retries on rate limits and on 500/502/503/504; a POST retries only on a
    // rate limit. Once an answer needs no retry, or the last allowed try is used, that answer is
    // returned as is, even a failing one, for send to judge.
    const bool again = repeatable ? google_asks_retry(resp->status, resp->body)
                                  : google_rate_limited(resp->status, resp->body);
    if (!again || attempt >= policy.attempts) return resp;
    // The base wait doubles per try and is capped. With first 1000 and longest 8000, the waits
    // before tries 2 to 5 are 1000, 2000, 4000 and 8000 ms before jitter. A longer Retry-After
    // replaces this wait.
    auto wait = jittered(std::min<std::chrono::milliseconds>(policy.longest, policy.first * (1LL << (attempt - 1))));
    if (const std::string* ra = resp->header("Retry-After"))
      if (auto asked = retry_after_wait(*ra)) wait = std::max(wait, *asked);
    // A wait that would push the total past the budget ends the retries with the last answer
    // instead of sleeping. With the defaults, the jittered waits sum to at most 15000 ms, so only
    // Retry-After can reach the 30000 ms budget.
    if (waited + wait > policy.budget) return resp;
    waited += wait;
    native_log("⏳", "Google answered " + std::to_string(resp->status) + "; trying again in " +
                        std::to_string(wait.count()) + " ms");
    if (policy.sleep)
      policy.sleep(wait);
    else
      std::this_thread::sleep_for(wait);
  }
}

Result<HttpResponse> CalendarClient::send(std::string method, std::string path, const Params& params,
                                          const Json* body) {
  auto resp = exchange(method, path, params, body);
  if (!resp) return resp;
  // Transport errors pass through unchanged. A non-2xx answer left after the retries becomes the
  // failure text.
  if (!success(resp->status)) return Err(failure_text(*resp));
  return resp;
}

Result<Json> CalendarClient::call_json(std::string method, std::string path, const Params& params,
                                       const Json* body) {
  auto resp = send(std::move(method), std::move(path), params, body);
  if (!resp) return Err(resp.error());
  try {
    return Json::parse(resp->body);
  } catch (const std::exception& ex) {
    // The error quotes the parser's message and the whole body; calendar_error_for_log hides them
    // in logs.
    return Err(std::string(ex.what()) + ": " + utf8_lossy(resp->body) + "\n");
  }
}

Result<Json> CalendarClient::list_events(const Params& params) {
  auto page = call_json("GET", "/calendars/primary/events", params, nullptr);
  // A valid JSON answer that is not an object, such as an array, is refused, because
  // list_event_pages looks up keys in the page.
  if (page && !page->is_object()) return Err("invalid type: expected an events page object: " + page->dump() + "\n");
  return page;
}

Result<void> CalendarClient::list_event_pages(const Params& params, int max_pages,
                                              const std::function<void(Json& items)>& on_items,
                                              const std::function<void()>& before_next) {
  std::optional<std::string> page_token;
  // A max_pages of zero or less sends no request and returns Ok. A page without an items array is
  // skipped without calling on_items, and a page without a string nextPageToken is the last one.
  for (int page_no = 0; page_no < max_pages; ++page_no) {
    Params with_token = params;
    // The token is added to a fresh copy of params each time, so only the latest pageToken is
    // sent.
    if (page_token) with_token.emplace_back("pageToken", *page_token);
    auto page = list_events(with_token);
    if (!page) return Err(page.error());
    if (auto items = page->find("items"); items != page->end() && items->is_array()) on_items(*items);
    auto next = page->find("nextPageToken");
    if (next == page->end() || !next->is_string()) break;
    if (before_next) before_next();
    page_token = next->get<std::string>();
  }
  return Ok();
}

Result<Json> CalendarClient::get_event(std::string_view event_id) {
  return call_json("GET", "/calendars/primary/events/" + percent_encode(event_id), {}, nullptr);
}

Result<Json> CalendarClient::insert_event(const Json& event, const Params& params) {
  return call_json("POST", "/calendars/primary/events", params, &event);
}

Result<Json> CalendarClient::patch_event(std::string_view event_id, const Json& patch, const Params& params) {
  return call_json("PATCH", "/calendars/primary/events/" + percent_encode(event_id), params, &patch);
}

Result<void> CalendarClient::delete_event(std::string_view event_id, const Params& params) {
  const std::string path = "/calendars/primary/events/" + percent_encode(event_id);
  // Goes to exchange rather than send, because send would turn a 404 or 410 into an error before
  // the check below.
  auto resp = exchange("DELETE", path, params, nullptr);
  if (!resp) return Err(resp.error());
  // Gone already, by an earlier try or another device: what was asked is done.
  if (resp->status == 410 || resp->status == 404) return Ok();
  if (!success(resp->status)) return Err(failure_text(*resp));
  return Ok();
}

}  // namespace kestrelbay::calendar_availability
