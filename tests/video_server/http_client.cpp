/*
 * Wraps one libcurl easy handle for video-server tests: request sends one request with the given
 * method and headers, and the two callbacks fill an HttpReply. The reply holds the body and the
 * last response's headers, with names lower-cased. The handle is reused, so new_connections shows
 * whether libcurl opened a connection or reused one.
 */
#include "video_server/http_client.hpp"

#include <cctype>
#include <stdexcept>

namespace kestrelbay::video_test {
namespace {

// Returning the full byte count tells libcurl every byte was taken; any other value aborts the
// transfer.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  static_cast<HttpReply*>(user)->body.append(data, size * n);
  return size * n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* reply = static_cast<HttpReply*>(user);
  std::string line(data, size * n);
  // Clearing on each status line keeps only the final response's headers, for example after a 100
  // Continue.
  if (line.rfind("HTTP/", 0) == 0) reply->headers.clear();  // a new status line
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    // Lower-cased names make lookups case-insensitive; a repeated header keeps its last value.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.pop_back();
    reply->headers[name] = value;
  }
  return size * n;
}

}  // namespace

HttpClient::HttpClient() : curl_(curl_easy_init()) {
  if (!curl_) throw std::runtime_error("curl_easy_init failed");
}

HttpClient::~HttpClient() { curl_easy_cleanup(curl_); }

HttpReply HttpClient::request(const std::string& url, const std::vector<std::string>& headers,
                              const std::string& method) {
  HttpReply reply;
  // The reset clears the previous call's options but keeps the handle's connection cache, which
  // new_connections reports on.
  curl_easy_reset(curl_);
  curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
  // Bypasses any proxy set in the environment, so requests reach the local server directly.
  curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &reply);
  // HEAD must use NOBODY so libcurl does not wait for a body.
  if (method == "HEAD") curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
  else if (method != "GET") curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
  auto rc = curl_easy_perform(curl_);
  curl_slist_free_all(list);
  if (rc != CURLE_OK) reply.error = curl_easy_strerror(rc);
  // Status stays 0 when no response arrived, and error then carries libcurl's message.
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_getinfo(curl_, CURLINFO_NUM_CONNECTS, &reply.new_connections);
  return reply;
}

}  // namespace kestrelbay::video_test
