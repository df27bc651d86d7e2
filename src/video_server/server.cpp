#include "video_server/server.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <list>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "common/log.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "video_server/peer_user.hpp"
#include "video_server/query.hpp"
#include "video_server/stream_video.hpp"

namespace kestrelbay::video_server {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

constexpr std::size_t kReaderThreads = 4;
// What one sendfile job sends before the reader thread turns to other work.
constexpr std::uint64_t kSendSlice = 4 * 1024 * 1024;
constexpr std::uint64_t kBodyLimit = 64 * 1024;  // requests carry no useful body

// Threads that do the file-system work (resolve, open, read) so the I/O
// workers never wait on a disk. Owned by the server so that stopping it joins
// every job before the runtime goes away.
class ReaderPool {
 public:
  ReaderPool() {
    for (std::size_t i = 0; i < kReaderThreads; ++i)
      threads_.emplace_back([this] {
        // sendfile to a client that left raises SIGPIPE (it takes no MSG_NOSIGNAL);
        // blocked here, it stays pending on this thread and never ends the process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        loop();
      });
  }
  ~ReaderPool() { stop(); }

  bool submit(std::function<void()> job) {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
    cv_.notify_one();
    return true;
  }

  void stop() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      stopping_ = true;
      dropped.swap(jobs_);
      cv_.notify_all();
    }
    for (auto& t : threads_) t.join();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

class Session;

// What the registry keeps of a connection: the session itself is not owned, and
// its waiting stamp is read without touching it.
struct SessionEntry {
  std::weak_ptr<Session> session;
  // Steady-clock nanoseconds since the connection began waiting for a request;
  // kAnswering while it answers one, kEvicted once it was chosen to close.
  std::shared_ptr<std::atomic<std::int64_t>> waiting_since;
};

constexpr std::int64_t kAnswering = -1;
constexpr std::int64_t kEvicted = -2;

std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct VideoServer::Impl : std::enable_shared_from_this<VideoServer::Impl> {
  Impl(net::io_context& io, std::string origin, ServerLimits limits)
      : io(io), acceptor(net::make_strand(io)), page_origin(std::move(origin)), limits(limits) {}

  void accept_next();
  // Registers a new connection; past the cap, the connection that has waited
  // longest for a request is closed.
  std::list<SessionEntry>::iterator admit(const std::shared_ptr<Session>& s,
                                          std::shared_ptr<std::atomic<std::int64_t>> since);
  void forget(std::list<SessionEntry>::iterator it) {
    std::lock_guard lock(registry_mu);
    registry.erase(it);
  }

  net::io_context& io;
  tcp::acceptor acceptor;
  std::string page_origin;
  ServerLimits limits;
  std::string own_host;  // "127.0.0.1:{port}"
  std::uint16_t port = 0;
  ReaderPool readers;
  std::unique_ptr<net::steady_timer> retry_timer;
  std::mutex registry_mu;
  std::list<SessionEntry> registry;
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<VideoServer::Impl> server)
      : stream_(std::move(socket)), timer_(stream_.get_executor()), server_(std::move(server)) {}
  ~Session() {
    if (registered_) server_->forget(entry_);
  }

  void start() {
    waiting_since_->store(steady_now_ns());
    entry_ = server_->admit(shared_from_this(), waiting_since_);
    registered_ = true;
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->check_peer(); });
  }

  // Sets the waiting stamp, unless the connection was chosen to close.
  bool mark(std::int64_t stamp) {
    auto cur = waiting_since_->load();
    while (cur != kEvicted)
      if (waiting_since_->compare_exchange_weak(cur, stamp)) return true;
    return false;
  }

  // Closes a connection that was chosen to make room.
  void evict() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      self->shut();
    });
  }

 private:
  // The peer's user is looked up off the I/O workers: the kernel's table is a file.
  void check_peer() {
    if (!server_->limits.same_user_only) return read_request();
    error_code ec1, ec2;
    auto peer = stream_.socket().remote_endpoint(ec1);
    auto local = stream_.socket().local_endpoint(ec2);
    if (ec1 || ec2) return shut();
    bool queued = server_->readers.submit([self = shared_from_this(), peer, local] {
      // Closed to make room before its turn came: nothing to look up.
      if (self->waiting_since_->load() == kEvicted) {
        net::post(self->stream_.get_executor(), [self] { self->shut(); });
        return;
      }
#ifdef __linux__
      auto uid = loopback_peer_uid(peer, local);
      bool same = uid && *uid == ::geteuid();
#else
      bool same = true;
#endif
      net::post(self->stream_.get_executor(), [self, same] {
        if (same) self->read_request();
        else self->refuse();
      });
    });
    if (!queued) shut();
  }

  void refuse() {
    static const std::string kForbidden =
        "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 9\r\n"
        "Connection: close\r\n\r\nForbidden";
    stream_.expires_after(server_->limits.write_stall);
    net::async_write(stream_, net::buffer(kForbidden),
                     [self = shared_from_this()](error_code, std::size_t) { self->close(); });
  }

  void read_request() {
    if (!mark(steady_now_ns())) return shut();
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    if (buffer_.size() > 0) return read_head();
    // Nothing of the next request yet: the idle limit, then the head's own.
    stream_.expires_after(server_->limits.idle);
    stream_.async_read_some(buffer_.prepare(8192), [self = shared_from_this()](error_code ec, std::size_t n) {
      if (ec) return self->shut();
      self->buffer_.commit(n);
      self->read_head();
    });
  }

  void read_head() {
    stream_.expires_after(server_->limits.header_read);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](error_code ec, std::size_t) { self->on_request(ec); });
  }

  void on_request(error_code ec) {
    if (ec == http::error::end_of_stream) {
      close();
      return;
    }
    if (ec) {
      // A malformed request gets a 400; a dropped or too slow one gets nothing.
      if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
          ec != http::error::partial_message) {
        if (!mark(kAnswering)) return shut();
        keep_alive_ = false;
        head_only_ = false;
        send(text_answer(http::status::bad_request, "Bad Request"), false);
        return;
      }
      shut();
      return;
    }
    if (!mark(kAnswering)) return shut();
    request_ = parser_->release();
    keep_alive_ = request_.keep_alive();
    head_only_ = request_.method() == http::verb::head;
    route();
  }
  void route() {
    const auto& req = request_;
    // A page elsewhere could reach this port through a rebound host name; only
    // requests addressed to the loopback address and port itself are served.
    if (sv(req[http::field::host]) != server_->own_host) {
      keep_alive_ = false;
      send(text_answer(http::status::bad_request, "Invalid Host header"), false);
      return;
    }
    const bool granted = sv(req[http::field::origin]) == server_->page_origin &&
                         req.find(http::field::origin) != req.end();

    if (req.method() == http::verb::options && req.find(http::field::origin) != req.end() &&
        req.find(http::field::access_control_request_method) != req.end()) {
      Answer a;
      a.head.result(http::status::ok);
      a.head.content_length(0);
      if (granted) {
        a.head.set(http::field::access_control_allow_methods, "*");
        a.head.set(http::field::access_control_allow_headers, "*");
      }
      a.head.set(http::field::vary, "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
      send(std::move(a), granted, false);
      return;
    }

    auto target = sv(req.target());
    auto qmark = target.find('?');
    auto path = target.substr(0, qmark);
    auto query = qmark == std::string_view::npos ? std::string_view() : target.substr(qmark + 1);
    if (path != "/stream") {
      send(text_answer(http::status::not_found, "Not Found"), granted);
      return;
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      auto a = text_answer(http::status::method_not_allowed, "Method Not Allowed");
      a.head.set(http::field::allow, "GET,HEAD");
      send(std::move(a), granted);
      return;
    }
    auto parsed = parse_video_query(query);
    if (!parsed) {
      send(text_answer(http::status::bad_request, "Failed to deserialize query string: " + parsed.error()),
           granted);
      return;
    }
    bool queued = server_->readers.submit(
        [self = shared_from_this(), q = std::move(*parsed), granted]() mutable {
          auto answer = std::make_shared<Answer>(stream_video(q, self->request_));
          net::post(self->stream_.get_executor(), [self, answer, granted] { self->send(std::move(*answer), granted); });
        });
    if (!queued) close();
  }

  void send(Answer answer, bool granted, bool vary = true) {
    answer_ = std::move(answer);
    auto& head = answer_->head;
    if (granted) head.set(http::field::access_control_allow_origin, server_->page_origin);
    if (vary) head.set(http::field::vary, "Origin");
    head.set(http::field::date, format_http_date(static_cast<std::int64_t>(unix_now_secs())));
    head.keep_alive(keep_alive_);
    std::ostringstream out;
    out << head.base();
    header_text_ = out.str();
    stream_.expires_after(server_->limits.write_stall);

    if (answer_->file && !head_only_) {
      file_ = *answer_->file;
      net::async_write(stream_, net::buffer(header_text_), [self = shared_from_this()](error_code ec, std::size_t) {
        if (ec) return self->fail();
        self->send_body();
      });
      return;
    }
    std::array<net::const_buffer, 2> bufs{net::buffer(header_text_),
                                          head_only_ ? net::const_buffer() : net::buffer(answer_->text)};
    net::async_write(stream_, bufs, [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->fail();
      self->finish();
    });
  }

  // The body goes from the file to the socket in the kernel (sendfile). The
  // call runs on a reader thread, since it may wait for the disk; while it runs
  // nothing else touches the socket.
  void send_body() {
    if (file_.length == 0) {
      file_ = {};
      return finish();
    }
    sending_ = true;
    bool queued = server_->readers.submit([self = shared_from_this()] {
      const int sock = self->stream_.socket().native_handle();
      const int fd = self->file_.file->fd();
      off_t offset = static_cast<off_t>(self->file_.offset);
      std::uint64_t left = self->file_.length;
      std::uint64_t sent = 0;
      int error = 0;
      bool would_block = false;
      // A slice at a time, so one large answer does not keep the thread from others.
      while (sent < kSendSlice && sent < left) {
        auto want = static_cast<std::size_t>(std::min(left - sent, kSendSlice - sent));
        ssize_t n = ::sendfile(sock, fd, &offset, want);
        if (n > 0) {
          sent += static_cast<std::uint64_t>(n);
        } else if (n == 0) {
          error = -1;  // the file is shorter than when it was opened
          break;
        } else if (errno == EINTR) {
          continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
          would_block = true;
          break;
        } else {
          error = errno;
          break;
        }
      }
      net::post(self->stream_.get_executor(),
                [self, sent, error, would_block] { self->on_sent(sent, error, would_block); });
    });
    if (!queued) {
      sending_ = false;
      fail();
    }
  }

  void on_sent(std::uint64_t sent, int error, bool would_block) {
    sending_ = false;
    file_.offset += sent;
    file_.length -= sent;
    if (shut_pending_) return shut();
    if (error != 0) {
      // The length is already promised; the connection is the only way to say it failed.
      native_log("⚠️", "Video stream stopped: " +
                          (error < 0 ? std::string("the file ended early") : os_error_text(error)));
      return fail();
    }
    if (file_.length == 0 || !would_block) return send_body();
    // The client's window is full: wait until it reads, for at most the stall limit.
    timer_.expires_after(server_->limits.write_stall);
    timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (ec) return;
      error_code ignored;
      self->stream_.socket().cancel(ignored);
    });
    stream_.socket().async_wait(tcp::socket::wait_write, [self = shared_from_this()](error_code ec) {
      self->timer_.cancel();
      if (ec) return self->fail();
      self->send_body();
    });
  }

  void finish() {
    answer_.reset();
    if (keep_alive_) read_request();
    else close();
  }

  void fail() {
    file_ = {};
    shut();
  }

  // Closes at once (a reset for the client when bytes are unread).
  void shut() {
    if (sending_) {
      shut_pending_ = true;
      return;
    }
    error_code ignored;
    timer_.cancel();
    stream_.socket().close(ignored);
  }

  // The answer is complete; the client sees the end of the stream.
  void close() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  beast::tcp_stream stream_;
  net::steady_timer timer_;
  std::shared_ptr<VideoServer::Impl> server_;
  std::shared_ptr<std::atomic<std::int64_t>> waiting_since_ = std::make_shared<std::atomic<std::int64_t>>(0);
  std::list<SessionEntry>::iterator entry_;
  bool registered_ = false;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::request<http::string_body> request_;
  bool keep_alive_ = true;
  bool head_only_ = false;

  std::optional<Answer> answer_;
  std::string header_text_;
  FileSpan file_;
  bool sending_ = false;
  bool shut_pending_ = false;
};

}  // namespace

void VideoServer::Impl::accept_next() {
  acceptor.async_accept(net::make_strand(io), [self = shared_from_this()](error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !self->acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors and the like: wait a little instead of spinning.
      if (!self->retry_timer) self->retry_timer = std::make_unique<net::steady_timer>(self->acceptor.get_executor());
      self->retry_timer->expires_after(std::chrono::milliseconds(100));
      self->retry_timer->async_wait([self](error_code wait_ec) {
        if (!wait_ec) self->accept_next();
      });
      return;
    }
    socket.set_option(tcp::no_delay(true), ec);
    std::make_shared<Session>(std::move(socket), self)->start();
    self->accept_next();
  });
}

std::list<SessionEntry>::iterator VideoServer::Impl::admit(const std::shared_ptr<Session>& s,
                                                           std::shared_ptr<std::atomic<std::int64_t>> since) {
  std::weak_ptr<Session> victim;
  std::list<SessionEntry>::iterator it;
  {
    std::lock_guard lock(registry_mu);
    it = registry.insert(registry.end(), SessionEntry{s, std::move(since)});
    std::size_t open = 0;
    std::int64_t oldest = std::numeric_limits<std::int64_t>::max();
    SessionEntry* chosen = nullptr;
    for (auto e = registry.begin(); e != registry.end(); ++e) {
      auto t = e->waiting_since->load();
      if (t == kEvicted) continue;  // closing already
      ++open;
      if (t >= 0 && e != it && t < oldest) {
        oldest = t;
        chosen = &*e;
      }
    }
    if (open > limits.max_connections && chosen) {
      auto t = oldest;
      // Only if it is still waiting: one that began an answer meanwhile stays.
      if (chosen->waiting_since->compare_exchange_strong(t, kEvicted)) victim = chosen->session;
    }
  }
  // Locked outside the registry: the last reference may end the session.
  if (auto v = victim.lock()) v->evict();
  return it;
}

Result<std::unique_ptr<VideoServer>> VideoServer::start(core::Runtime& runtime, std::string page_origin,
                                                       ServerLimits limits) {
  auto impl = std::make_shared<Impl>(runtime.io(), std::move(page_origin), limits);
  error_code ec;
  tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
  auto failed = [&](const char* step) {
    return Err(std::string(step) + ": " + ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  };
  impl->acceptor.open(endpoint.protocol(), ec);
  if (ec) return failed("cannot open the listener");
  impl->acceptor.bind(endpoint, ec);
  if (ec) return failed("cannot bind 127.0.0.1");
  impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return failed("cannot listen");
  auto local = impl->acceptor.local_endpoint(ec);
  if (ec) return failed("cannot read the bound address");
  impl->port = local.port();
  impl->own_host = "127.0.0.1:" + std::to_string(impl->port);
  net::post(impl->acceptor.get_executor(), [impl] { impl->accept_next(); });
  return std::unique_ptr<VideoServer>(new VideoServer(std::move(impl)));
}

VideoServer::~VideoServer() {
  // The acceptor belongs to its strand; close it there and wait.
  auto closed = std::make_shared<std::promise<void>>();
  auto done = closed->get_future();
  net::post(impl_->acceptor.get_executor(), [impl = impl_, closed] {
    error_code ignored;
    impl->acceptor.close(ignored);
    if (impl->retry_timer) impl->retry_timer->cancel();
    closed->set_value();
  });
  done.wait_for(std::chrono::seconds(5));
  impl_->readers.stop();
}

std::uint16_t VideoServer::port() const { return impl_->port; }

std::size_t VideoServer::open_connections() const {
  std::lock_guard lock(impl_->registry_mu);
  std::size_t open = 0;
  for (const auto& e : impl_->registry) open += e.waiting_since->load() != kEvicted;
  return open;
}

Result<std::uint16_t> start_server(core::Runtime& runtime, std::string page_origin) {
  auto server = VideoServer::start(runtime, std::move(page_origin));
  if (!server) return Err(server.error());
  auto port = (*server)->port();
  // Serves until the process ends; kept reachable on purpose.
  static auto* running = new std::vector<std::unique_ptr<VideoServer>>();
  static std::mutex mu;
  std::lock_guard lock(mu);
  running->push_back(std::move(*server));
  return port;
}

}  // namespace kestrelbay::video_server
