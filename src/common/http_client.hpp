#pragma once
// One small HTTP client over libcurl. Every request has a connect limit and a
// total limit, speaks HTTP/1.1, and goes to https with certificate checks, or to
// plain http only on a loopback host. Redirects are followed only when a request
// asks for them, and every hop must pass the same address check.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace kestrelbay {

struct HttpRequest {
  std::string method = "GET";  // "HEAD" asks for the headers only
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  bool has_body = false;
  std::chrono::milliseconds connect_timeout{10'000};
  // Counted from the start of the first connection to the end of the last answer,
  // across every redirect.
  std::chrono::milliseconds total_timeout{60'000};
  // At most this many redirects are followed; 0 gives the redirect answer itself.
  int max_redirects = 0;
};

struct HttpResponse {
  long status = 0;
  std::string content_type;
  std::string body;
  // The final answer's headers in the order received, values without the
  // surrounding white space.
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (any letter case), or nullptr.
  const std::string* header(std::string_view name) const;
};

// Plain http is allowed only for loopback hosts; everything else must be https.
// The host is taken by the same URL parser that makes the connection.
Result<void> check_service_url(std::string_view url);

// The error is the transport's own message (connection refused, time-out, TLS).
// Neither the request's headers nor its body ever appear in it.
Result<HttpResponse> http_send(const HttpRequest& request);

// Keeps the handles of finished requests, with their open connections, for the
// next requests. Safe to use from several threads at once.
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  Result<HttpResponse> send(const HttpRequest& request);

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
};

// "503 Service Unavailable"; the bare code when it has no registered reason phrase.
std::string status_text(long status);

// Percent-encodes everything but the unreserved characters, so a value can
// never add a path segment or a parameter.
std::string percent_encode(std::string_view text);
// "a=1&b=2" from pairs, each side percent-encoded.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace kestrelbay
