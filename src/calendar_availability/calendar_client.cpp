#include "calendar_availability/calendar_client.hpp"

#include "calendar_availability/authenticator.hpp"
#include "common/text.hpp"

namespace kestrelbay::calendar_availability {

CalendarClient::CalendarClient(std::string api_base, std::shared_ptr<Authenticator> auth)
    : api_base_(std::move(api_base)), auth_(std::move(auth)) {
  while (!api_base_.empty() && api_base_.back() == '/') api_base_.pop_back();
}

namespace {
std::string describe_response(const HttpResponse& r) {
  constexpr size_t kMaxBody = 1024;
  std::string body = utf8_lossy(r.body.substr(0, kMaxBody));
  if (r.body.size() > kMaxBody) body += "…";
  return "Response { status: " + std::to_string(r.status) + ", content_type: " + Json(r.content_type).dump() +
         ", body: " + Json(body).dump() + " }";
}

bool success(long status) { return status >= 200 && status < 300; }
}  // namespace

std::string calendar_error_debug(std::string_view text) { return Json(utf8_lossy(text)).dump(); }

std::string calendar_error_for_log(std::string_view text) {
  // The client's own texts that quote a body, by the part before it.
  static constexpr std::string_view kQuoting[] = {"Bad Request: ", "Http status indicates failure: Response { status: ",
                                                  "invalid type: "};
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

Result<HttpResponse> CalendarClient::send(std::string method, std::string path, const Params& params,
                                          const Json* body) {
  auto token = auth_->token({kCalendarEventsScope});
  if (!token) return Err("Token retrieval failed: " + token.error() + "\n");
  Params all = params;
  all.emplace_back("alt", "json");
  HttpRequest req;
  req.method = std::move(method);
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
  if (!success(resp->status)) {
    if (auto j = parse_json(resp->body)) return Err("Bad Request: " + j->dump() + "\n");
    return Err("Http status indicates failure: " + describe_response(*resp) + "\n");
  }
  return resp;
}

Result<Json> CalendarClient::call_json(std::string method, std::string path, const Params& params,
                                       const Json* body) {
  auto resp = send(std::move(method), std::move(path), params, body);
  if (!resp) return Err(resp.error());
  try {
    return Json::parse(resp->body);
  } catch (const std::exception& ex) {
    return Err(std::string(ex.what()) + ": " + utf8_lossy(resp->body) + "\n");
  }
}

Result<Json> CalendarClient::list_events(const Params& params) {
  auto page = call_json("GET", "/calendars/primary/events", params, nullptr);
  if (page && !page->is_object()) return Err("invalid type: expected an events page object: " + page->dump() + "\n");
  return page;
}

Result<void> CalendarClient::list_event_pages(const Params& params, int max_pages,
                                              const std::function<void(Json& items)>& on_items,
                                              const std::function<void()>& before_next) {
  std::optional<std::string> page_token;
  for (int page_no = 0; page_no < max_pages; ++page_no) {
    Params with_token = params;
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
  auto resp = send("DELETE", "/calendars/primary/events/" + percent_encode(event_id), params, nullptr);
  if (!resp) return Err(resp.error());
  return Ok();
}

}  // namespace kestrelbay::calendar_availability
