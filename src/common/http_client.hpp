#pragma once
// One small HTTP client over libcurl. Every request has a connect limit and a
// total limit, follows no redirects, speaks HTTP/1.1, and goes to https with
// certificate checks, or to plain http only on a loopback host.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace kestrelbay {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  bool has_body = false;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{60'000};
};

struct HttpResponse {
  long status = 0;
  std::string content_type;
  std::string body;
};

// Plain http is allowed only for loopback hosts; everything else must be https.
// The host is taken by the same URL parser that makes the connection.
Result<void> check_service_url(std::string_view url);

// The error is the transport's own message (connection refused, time-out, TLS).
// Neither the request's headers nor its body ever appear in it.
Result<HttpResponse> http_send(const HttpRequest& request);

// Percent-encodes everything but the unreserved characters, so a value can
// never add a path segment or a parameter.
std::string percent_encode(std::string_view text);
// "a=1&b=2" from pairs, each side percent-encoded.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace kestrelbay
