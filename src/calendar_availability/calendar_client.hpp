#pragma once
// A small Google Calendar v3 client on calendar "primary". Every request asks
// the authenticator for a token for the calendar events scope; ids and values
// are percent-encoded, so page input never adds a path segment or a parameter.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace kestrelbay::calendar_availability {

class Authenticator;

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
  Result<void> delete_event(std::string_view event_id, const Params& params = {});

  const std::string& api_base() const { return api_base_; }
  const std::shared_ptr<Authenticator>& authenticator() const { return auth_; }

 private:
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
