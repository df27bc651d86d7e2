/*
 * Sends HTTP requests through libcurl, following redirects by hand. http_send and HttpClient::send
 * both reach perform, which checks the URL and then calls perform_once once per hop with the time
 * left from a single deadline. Between hops it checks the new address, may switch the method to
 * GET, and drops Authorization headers when the scheme, host or port changes. HttpClient keeps up
 * to eight idle easy handles in a mutex-guarded pool so later requests can reuse their
 * connections; perform_once resets each handle so no option carries over between requests.
 */
#include "common/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "common/install_settings.hpp"

namespace kestrelbay {
namespace {

using Clock = std::chrono::steady_clock;

// curl_global_init must run before any handle is made; call_once runs it exactly once, whichever
// thread calls first.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl body callback: appends each chunk to the string set as WRITEDATA; returning the full
// byte count tells libcurl the chunk was accepted.
size_t collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Header lines of the answer being read; a new status line (after an interim
// 1xx answer) starts the list again.
size_t collect_header(char* data, size_t size, size_t n, void* user) {
  // user is the response's header vector set as HEADERDATA; each call delivers one header line,
  // whose trailing CR/LF is stripped next.
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // With redirects not followed by libcurl, a second status line only follows an interim 1xx
  // answer, so only the final answer's headers remain.
  if (line.rfind("HTTP/", 0) == 0) {
    headers->clear();
  } else if (!line.empty() && is_space_or_tab(line.front()) && !headers->empty()) {
    // An obsolete folded line continues the previous value.
    while (!line.empty() && is_space_or_tab(line.front())) line.remove_prefix(1);
    headers->back().second += ' ';
    headers->back().second += line;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && is_space_or_tab(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_space_or_tab(value.back())) value.remove_suffix(1);
    headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * n;
}

struct UrlParts {
  std::string scheme, host, port;
};

UrlParts url_parts(const std::string& url) {
  UrlParts parts;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return parts;
  auto get = [&](CURLUPart which, unsigned flags) {
    char* out = nullptr;
    std::string value;
    if (curl_url_get(u.get(), which, &out, flags) == CURLUE_OK && out) value = out;
    curl_free(out);
    return lower_ascii(value);
  };
  parts.scheme = get(CURLUPART_SCHEME, 0);
  parts.host = get(CURLUPART_HOST, 0);
  parts.port = get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  return parts;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string transport_error(CURLcode rc, const char* errbuf) {
  // Prefers libcurl's detailed error buffer and falls back to the generic text for the code;
  // trailing newlines are trimmed.
  std::string text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return "error sending request: " + text;
}

// One hop: a single request and its answer, no redirect followed.
Result<HttpResponse> perform_once(CURL* h, const std::string& url, const std::string& method,
                                  const std::vector<std::string>& header_lines, const std::string* body,
                                  std::chrono::milliseconds connect_limit, std::chrono::milliseconds total_limit,
                                  std::string* redirect_url) {
  // Clears options left on a pooled handle by an earlier request while keeping its open
  // connections.
  curl_easy_reset(h);
  // libcurl writes into errbuf during curl_easy_perform, so the buffer must stay alive until
  // perform returns; it is set anew for each hop.
  char errbuf[CURL_ERROR_SIZE] = {0};
  HttpResponse response;
  curl_slist* headers = nullptr;
  for (const auto& line : header_lines) headers = curl_slist_append(headers, line.c_str());
  // Frees the header list when this function returns, after libcurl has finished with it.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(headers, &curl_slist_free_all);

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // libcurl never follows redirects itself; perform decides each hop so every target passes
  // check_service_url.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // A value of 2 requires the certificate to match the host name.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Stops libcurl from using signals for time-outs, which is needed when requests run on several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_limit.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total_limit.count()));
  // An empty string offers every encoding libcurl supports and has it decode the body.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &collect_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    // A HEAD answer announces a body it never sends: do not wait for one.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    // Any other method, e.g. "POST" or "DELETE", is sent as a custom verb.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (body) {
    // The size is given explicitly, so a body containing NUL bytes is sent whole and an empty body
    // sends nothing; libcurl reads the buffer in place, and request outlives the call.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) return Err(transport_error(rc, errbuf));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  char* ct = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) response.content_type = ct;
  char* location = nullptr;
  redirect_url->clear();
  // Gives the resolved Location target even with following off; cleared first so a non-redirect
  // hop leaves it empty.
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) *redirect_url = location;
  return response;
}

Result<HttpResponse> perform(CURL* h, const HttpRequest& request) {
  KB_TRY(check_service_url(request.url));
  // One deadline covers all hops: with a 60 s total and a first hop taking 45 s, the next hop gets
  // at most 15 s, and its connect limit is min(10 s, 15 s).
  const auto deadline = Clock::now() + request.total_timeout;
  std::string url = request.url;
  std::string method = request.method;
  std::vector<std::string> headers = request.headers;
  // POST, PATCH and PUT always send the body, even an empty one; other methods send it only when
  // has_body is set.
  bool send_body = request.has_body || method == "POST" || method == "PATCH" || method == "PUT";
  for (int hop = 0;; ++hop) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      return Err("error sending request: Operation timed out after " + std::to_string(request.total_timeout.count()) +
                 " milliseconds");
    std::string next;
    auto response = perform_once(h, url, method, headers, send_body ? &request.body : nullptr,
                                 std::min(request.connect_timeout, left), left, &next);
    // The answer is returned as it is on a transport error, when redirects are off, for a
    // non-redirect status, or for a redirect without a target.
    if (!response || request.max_redirects <= 0 || !is_redirect(response->status) || next.empty()) return response;
    // hop counts redirects already followed: with max_redirects 2, hops 0 and 1 follow, and a
    // third redirect answer at hop 2 is an error.
    if (hop >= request.max_redirects)
      return Err("error following redirect: more than " + std::to_string(request.max_redirects) + " redirects");
    if (auto ok = check_service_url(next); !ok) return Err("error following redirect: " + ok.error());
    // As browsers do: 303 asks for a GET, and so do 301 and 302 after a POST.
    const long status = response->status;
    // HEAD stays HEAD on a 303; a 307 or 308 keeps the method and the body.
    if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
      method = "GET";
      send_body = false;
    }
    const auto from = url_parts(url);
    const auto to = url_parts(next);
    // Any difference, even only the port on the same host, counts as a different origin.
    if (from.scheme != to.scheme || from.host != to.host || from.port != to.port) {
      // Credentials stay with the host they were meant for.
      std::erase_if(headers, [](const std::string& line) {
        // The header name is the text before the first colon; a line with no colon is compared as
        // a whole.
        return lower_ascii(line.substr(0, line.find(':'))) == "authorization";
      });
    }
    url = std::move(next);
  }
}

}  // namespace

// Case-insensitive linear scan; the pointer refers into headers and is valid while the response
// lives.
const std::string* HttpResponse::header(std::string_view name) const {
  const std::string wanted = lower_ascii(name);
  for (const auto& [key, value] : headers)
    if (lower_ascii(key) == wanted) return &value;
  return nullptr;
}

Result<void> check_service_url(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u) return Err("Could not parse the address");
  std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    return Err("Refusing an address that is not a valid URL");
  auto part = [&](CURLUPart which) {
    char* out = nullptr;
    std::string value;
    if (curl_url_get(u.get(), which, &out, 0) == CURLUE_OK && out) value = out;
    curl_free(out);
    return lower_ascii(value);
  };
  const std::string scheme = part(CURLUPART_SCHEME);
  // https is always allowed; plain http only to a host is_loopback_host accepts; any other scheme,
  // including an empty one, is refused.
  if (scheme == "https") return Ok();
  if (scheme != "http") return Err("Refusing address with scheme " + scheme + ": only https is allowed");
  const std::string host = part(CURLUPART_HOST);
  if (is_loopback_host(host)) return Ok();
  return Err("Refusing plain http to " + host + ": only loopback hosts may use http");
}

Result<HttpResponse> http_send(const HttpRequest& request) {
  global_init();
  // A fresh handle per call, freed on return, so no connection is reused between calls.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return Err("Could not start an HTTP request");
  return perform(curl.get(), request);
}

struct HttpClient::Pool {
  std::mutex mu;
  std::vector<CURL*> idle;
};

HttpClient::HttpClient() : pool_(std::make_unique<Pool>()) {}

HttpClient::~HttpClient() {
  for (CURL* h : pool_->idle) curl_easy_cleanup(h);
}

// The handle is taken under the lock, but perform runs without it, so several sends proceed in
// parallel, each on its own handle.
Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
  global_init();
  CURL* h = nullptr;
  {
    std::lock_guard lock(pool_->mu);
    if (!pool_->idle.empty()) {
      h = pool_->idle.back();
      pool_->idle.pop_back();
    }
  }
  if (!h) h = curl_easy_init();
  if (!h) return Err("Could not start an HTTP request");
  auto result = perform(h, request);
  // The pool holds at most 8 handles, and extra ones are freed; a handle goes back to the pool
  // even after a failed request, since it is reset on its next use.
  constexpr std::size_t kKeptHandles = 8;
  std::lock_guard lock(pool_->mu);
  if (pool_->idle.size() < kKeptHandles) pool_->idle.push_back(h);
  else curl_easy_cleanup(h);
  return result;
}

// Codes with no phrase listed here, e.g. 299, give just "299".
std::string status_text(long status) {
  const char* reason = nullptr;
  switch (status) {
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 203: reason = "Non Authoritative Information"; break;
    case 204: reason = "No Content"; break;
    case 205: reason = "Reset Content"; break;
    case 206: reason = "Partial Content"; break;
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 407: reason = "Proxy Authentication Required"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 412: reason = "Precondition Failed"; break;
    case 413: reason = "Payload Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 417: reason = "Expectation Failed"; break;
    case 418: reason = "I'm a teapot"; break;
    case 421: reason = "Misdirected Request"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 423: reason = "Locked"; break;
    case 424: reason = "Failed Dependency"; break;
    case 426: reason = "Upgrade Required"; break;
    case 428: reason = "Precondition Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 511: reason = "Network Authentication Required"; break;
    default: break;
  }
  std::string out = std::to_string(status);
  if (reason) out += std::string(" ") + reason;
  return out;
}

std::string percent_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Reserves for the worst case of three characters per byte.
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The high nibble, then the low nibble: ' ' becomes "%20" and byte 0xC3 becomes "%C3".
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Joins pairs in the given order with no sorting, and an empty vector gives ""; e.g. {("a b",
// "1&2")} gives "a%20b=1%262", with a space as %20, not '+'.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += percent_encode(k);
    out.push_back('=');
    out += percent_encode(v);
  }
  return out;
}

}  // namespace kestrelbay
