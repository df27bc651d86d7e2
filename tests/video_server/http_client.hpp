#pragma once
// A small real HTTP client (libcurl) for talking to the video server.
#include <curl/curl.h>

#include <map>
#include <string>
#include <vector>

#include "common/http_client.hpp"

namespace kestrelbay::video_test {

// The page's origin, the one the server lets read its answers.
inline constexpr const char* kOrigin = "kestrelbay://localhost";

struct HttpReply {
  long status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  long new_connections = 0;
  std::string error;  // curl's text when the transfer failed
  bool has(const std::string& name) const { return headers.count(name) != 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// One curl handle; repeated requests reuse its connection.
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpReply request(const std::string& url, const std::vector<std::string>& headers = {},
                    const std::string& method = "GET");

 private:
  CURL* curl_;
};

// Every byte outside the unreserved set percent-encoded, as the program's own requests do.
using kestrelbay::percent_encode;

}  // namespace kestrelbay::video_test
