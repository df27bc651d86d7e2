#include "video_server/server.hpp"

#include <array>
#include <condition_variable>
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
#include "common/text.hpp"
#include "video_server/query.hpp"
#include "video_server/stream_video.hpp"

namespace kestrelbay::video_server {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

constexpr std::size_t kChunkSize = 256 * 1024;
constexpr std::size_t kReaderThreads = 4;
constexpr std::uint64_t kBodyLimit = 64 * 1024;  // requests carry no useful body

// Threads that do the file-system work (resolve, open, read) so the I/O
// workers never wait on a disk. Owned by the server so that stopping it joins
// every job before the runtime goes away.
class ReaderPool {
 public:
  ReaderPool() {
    for (std::size_t i = 0; i < kReaderThreads; ++i) threads_.emplace_back([this] { loop(); });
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

}  // namespace

struct VideoServer::Impl : std::enable_shared_from_this<VideoServer::Impl> {
  Impl(net::io_context& io, std::string origin) : io(io), acceptor(net::make_strand(io)), page_origin(std::move(origin)) {}

  void accept_next();

  net::io_context& io;
  tcp::acceptor acceptor;
  std::string page_origin;
  std::string own_host;  // "127.0.0.1:{port}"
  std::uint16_t port = 0;
  ReaderPool readers;
  std::unique_ptr<net::steady_timer> retry_timer;
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<VideoServer::Impl> server)
      : stream_(std::move(socket)), server_(std::move(server)) {}

  void start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_request(); });
  }

 private:
  enum class ChunkState { Free, Reading, Full, Writing };
  struct Chunk {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    ChunkState state = ChunkState::Free;
  };

  void read_request() {
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](error_code ec, std::size_t) { self->on_request(ec); });
  }

  void on_request(error_code ec) {
    if (ec == http::error::end_of_stream) {
      close();
      return;
    }
    if (ec) {
      // A malformed request gets a 400; a dropped connection gets nothing.
      if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
          ec != http::error::partial_message) {
        keep_alive_ = false;
        head_only_ = false;
        send(text_answer(http::status::bad_request, "Bad Request"), false);
      }
      return;
    }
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

    if (answer_->file && !head_only_) {
      file_ = *answer_->file;
      write_left_ = file_.length;
      read_left_ = file_.length;
      next_read_ = next_write_ = 0;
      for (auto& c : chunks_) {
        if (!c.data) c.data = std::make_unique<char[]>(kChunkSize);
        c.state = ChunkState::Free;
      }
      writing_ = true;
      net::async_write(stream_, net::buffer(header_text_),
                       [self = shared_from_this()](error_code ec, std::size_t) {
                         self->writing_ = false;
                         if (ec) return self->fail();
                         self->pump();
                       });
      pump();
      return;
    }
    std::array<net::const_buffer, 2> bufs{net::buffer(header_text_),
                                          head_only_ ? net::const_buffer() : net::buffer(answer_->text)};
    net::async_write(stream_, bufs, [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->fail();
      self->finish();
    });
  }

  // Two chunks in flight: one read from disk on a reader thread while the other
  // is written to the socket.
  void pump() {
    if (failed_) return;
    if (!reading_ && read_left_ > 0 && chunks_[next_read_].state == ChunkState::Free) {
      int c = next_read_;
      next_read_ ^= 1;
      std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, read_left_));
      std::uint64_t offset = file_.offset + (file_.length - read_left_);
      read_left_ -= len;
      chunks_[c].state = ChunkState::Reading;
      reading_ = true;
      bool queued = server_->readers.submit([self = shared_from_this(), c, len, offset, file = file_.file] {
        char* data = self->chunks_[c].data.get();
        std::size_t got = 0;
        std::string error;
        while (got < len) {
          auto n = file->read_at(offset + got, data + got, len - got);
          if (!n) {
            error = n.error();
            break;
          }
          if (*n == 0) {
            error = "the file ended early";
            break;
          }
          got += *n;
        }
        net::post(self->stream_.get_executor(),
                  [self, c, got, error = std::move(error)] { self->on_chunk_read(c, got, error); });
      });
      if (!queued) return fail();
    }
    if (!writing_ && chunks_[next_write_].state == ChunkState::Full) {
      int c = next_write_;
      next_write_ ^= 1;
      chunks_[c].state = ChunkState::Writing;
      writing_ = true;
      net::async_write(stream_, net::buffer(chunks_[c].data.get(), chunks_[c].size),
                       [self = shared_from_this(), c](error_code ec, std::size_t n) {
                         self->writing_ = false;
                         if (ec) return self->fail();
                         self->chunks_[c].state = ChunkState::Free;
                         self->write_left_ -= n;
                         self->pump();
                       });
    }
    if (write_left_ == 0 && !writing_ && !reading_) {
      file_ = {};
      finish();
    }
  }

  void on_chunk_read(int c, std::size_t got, const std::string& error) {
    reading_ = false;
    if (!error.empty()) {
      // The length is already promised; the connection is the only way to say it failed.
      native_log("⚠️", "Video stream stopped: " + error);
      return fail();
    }
    chunks_[c].size = got;
    chunks_[c].state = ChunkState::Full;
    pump();
  }

  void finish() {
    answer_.reset();
    if (keep_alive_) read_request();
    else close();
  }

  void fail() {
    failed_ = true;
    file_ = {};
    error_code ignored;
    stream_.socket().close(ignored);
  }

  void close() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  beast::tcp_stream stream_;
  std::shared_ptr<VideoServer::Impl> server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::request<http::string_body> request_;
  bool keep_alive_ = true;
  bool head_only_ = false;

  std::optional<Answer> answer_;
  std::string header_text_;
  FileSpan file_;
  std::array<Chunk, 2> chunks_;
  std::uint64_t read_left_ = 0;
  std::uint64_t write_left_ = 0;
  int next_read_ = 0;
  int next_write_ = 0;
  bool reading_ = false;
  bool writing_ = false;
  bool failed_ = false;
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

Result<std::unique_ptr<VideoServer>> VideoServer::start(core::Runtime& runtime, std::string page_origin) {
  auto impl = std::make_shared<Impl>(runtime.io(), std::move(page_origin));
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
