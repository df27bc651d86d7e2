#pragma once
// A stand-in for Google's token endpoint and Calendar API, the census services
// and the gallery site: a small HTTP/1.1 server on 127.0.0.1 (port chosen by the system) in the test process. Each
// request goes to a handler that answers with a canned reply in the real
// response shapes; a reply may also hang until released, like a server that
// never answers.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrelbay::testing {

struct HttpExchange {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  std::map<std::string, std::string> query;    // percent-decoded
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

struct CannedReply {
  int status = 200;
  std::string content_type = "application/json; charset=UTF-8";
  std::string body;
  bool hang = false;  // keep the connection open and silent until released
  std::vector<std::pair<std::string, std::string>> headers{};  // sent after Content-Type
  bool drop = false;  // close the connection at once without an answer
};

std::map<std::string, std::string> parse_form(std::string_view text);

class GoogleStandIn {
 public:
  using Handler = std::function<CannedReply(const HttpExchange&)>;
  explicit GoogleStandIn(Handler handler);
  ~GoogleStandIn();
  GoogleStandIn(const GoogleStandIn&) = delete;
  GoogleStandIn& operator=(const GoogleStandIn&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void set_handler(Handler handler);
  std::vector<HttpExchange> requests() const;
  std::size_t count(std::string_view path) const;
  // Closes every hanging connection without an answer.
  void release_hung();

 private:
  void accept_loop();
  void serve(int fd);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::condition_variable released_cv_;
  std::uint64_t release_generation_ = 0;
  Handler handler_;
  std::vector<HttpExchange> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// The same server, named for the stand-ins that are not Google's.
using HttpStandIn = GoogleStandIn;

// Google's error bodies.
std::string google_error_body(int code, std::string_view message, std::string_view reason, std::string_view status);
std::string oauth_error_body(std::string_view error, std::string_view description);

}  // namespace kestrelbay::testing
