#include "upload/ftp_session.hpp"

#include <cctype>
#include <charconv>
#include <cstring>
#include <vector>

#include "common/text.hpp"

namespace kestrelbay::upload {

namespace {

constexpr std::size_t kMaxLine = 8192;        // a longer reply line is a broken server
constexpr std::size_t kMaxReplyLines = 1000;
constexpr std::size_t kCopyChunk = 256 * 1024;
constexpr int kMaxPreliminaryReplies = 16;      // "120 ready in a moment" before the greeting
// A data connection given up after a cancel: its TLS close is short.
constexpr std::chrono::milliseconds kAbandonLimit{2000};

// The commands that open a data transfer: their first reply is a preliminary 1xx.
bool opens_transfer(std::string_view line) {
  auto verb = line.substr(0, line.find(' '));
  for (std::string_view v : {"RETR", "STOR", "APPE", "STOU", "LIST", "NLST", "MLSD"}) {
    if (verb.size() != v.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < v.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(verb[i])) != v[i]) same = false;
    if (same) return true;
  }
  return false;
}

std::string wait_text(std::chrono::milliseconds t) {
  auto ms = t.count();
  if (ms % 1000 == 0) return "timed out after " + std::to_string(ms / 1000) + " s waiting for the server's reply";
  return "timed out after " + std::to_string(ms) + " ms waiting for the server's reply";
}

bool parse_u64(std::string_view s, std::uint64_t& out) {
  while (!s.empty() && (s.front() == ' ')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.remove_suffix(1);
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// "229 Entering Extended Passive Mode (|||6446|)"
std::optional<std::uint16_t> parse_epsv(const std::string& text) {
  auto open = text.find('(');
  if (open == std::string::npos || open + 4 >= text.size()) return std::nullopt;
  char d = text[open + 1];
  if (text[open + 2] != d || text[open + 3] != d) return std::nullopt;
  auto end = text.find(d, open + 4);
  if (end == std::string::npos) return std::nullopt;
  std::uint64_t port = 0;
  if (!parse_u64(std::string_view(text).substr(open + 4, end - open - 4), port) || port == 0 || port > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)": only the port is used.
std::optional<std::uint16_t> parse_pasv(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    std::vector<std::uint64_t> nums;
    std::size_t j = i;
    while (nums.size() < 6) {
      std::size_t k = j;
      while (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) ++k;
      std::uint64_t v = 0;
      if (k == j || !parse_u64(std::string_view(text).substr(j, k - j), v) || v > 255) break;
      nums.push_back(v);
      if (nums.size() == 6) break;
      if (k >= text.size() || text[k] != ',') break;
      j = k + 1;
    }
    if (nums.size() == 6) {
      auto port = nums[4] * 256 + nums[5];
      if (port == 0) return std::nullopt;
      return static_cast<std::uint16_t>(port);
    }
    ++i;
  }
  return std::nullopt;
}

}  // namespace

std::pair<std::string, std::string> split_remote_path(const std::string& path) {
  auto pos = path.rfind('/');
  if (pos == std::string::npos) return {"/", path};
  std::string folder = path.substr(0, pos);
  if (folder.empty()) folder = "/";
  return {folder, path.substr(pos + 1)};
}

std::string FtpReply::line() const { return std::to_string(code) + " " + escape_peer_text(text); }

FtpSession::~FtpSession() = default;

StopCheck FtpSession::exchange_stop() const {
  StopCheck stop = [this] { return should_stop(); };
  if (connecting_) return stop;
  return with_grace(std::move(stop), kStopGrace);
}

Result<std::string> FtpSession::read_line(net::Clock::time_point deadline, const StopCheck& stop) {
  for (;;) {
    // Checked before the buffer too: a peer that floods lines must not outlast it.
    if (net::Clock::now() >= deadline) return Err(wait_text(timeouts_.reply));
    auto nl = inbuf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = inbuf_.substr(0, nl);
      inbuf_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (inbuf_.size() > kMaxLine) return Err("reply line too long");
    char buf[4096];
    auto n = control_.read_some_until(buf, sizeof buf, deadline, timeouts_.reply, stop, timeouts_.slice);
    if (!n) {
      if (n.error().rfind("timed out", 0) == 0) return Err(wait_text(timeouts_.reply));
      return Err(n.error());
    }
    if (*n == 0) return Err("connection closed by server");
    inbuf_.append(buf, *n);
  }
}

Result<FtpReply> FtpSession::read_reply(const StopCheck& stop) {
  return read_reply_until(net::Clock::now() + timeouts_.reply, stop);
}

Result<FtpReply> FtpSession::read_reply_until(net::Clock::time_point deadline, const StopCheck& stop) {
  auto first = read_line(deadline, stop);
  if (!first) return lose(first.error());
  auto code_of = [](const std::string& l) -> int {
    if (l.size() < 3 || !std::isdigit(static_cast<unsigned char>(l[0])) ||
        !std::isdigit(static_cast<unsigned char>(l[1])) || !std::isdigit(static_cast<unsigned char>(l[2])))
      return -1;
    return (l[0] - '0') * 100 + (l[1] - '0') * 10 + (l[2] - '0');
  };
  int code = code_of(*first);
  if (code < 100) return lose("malformed reply: " + escape_peer_text(first->substr(0, 80)));
  FtpReply reply{code, first->size() > 4 ? first->substr(4) : std::string()};
  if (first->size() > 3 && (*first)[3] == '-') {
    std::string end = first->substr(0, 3) + " ";
    for (std::size_t lines = 0;; ++lines) {
      if (lines > kMaxReplyLines) return lose("reply too long");
      auto l = read_line(deadline, stop);
      if (!l) return lose(l.error());
      if (l->rfind(end, 0) == 0 || *l == first->substr(0, 3)) {
        reply.text += "\n" + (l->size() > 4 ? l->substr(4) : std::string());
        break;
      }
      reply.text += "\n" + *l;
    }
  }
  return reply;
}

Error FtpSession::lose(std::string why) {
  broken_ = true;
  control_.close();
  return Err(std::move(why));
}

bool FtpSession::reply_waiting() {
  if (!inbuf_.empty()) return true;
  if (!control_.is_open()) return false;
  char buf[4096];
  auto n = control_.read_some_until(buf, sizeof buf, net::Clock::now(), timeouts_.reply, nullptr, timeouts_.slice);
  // Nothing there, or the link's end, which the next read reports.
  if (!n || *n == 0) return false;
  inbuf_.append(buf, *n);
  return true;
}

Result<FtpReply> FtpSession::command(const std::string& line) {
  if (has_line_break_or_nul(line)) return Err("refused to send a line containing CR, LF or NUL");
  if (broken_) return Err(kLostText);
  // A final reply to a transfer given up may come after the preliminary one
  // that ended it: whatever has arrived since is taken in to be seen below.
  if (late_reply_possible_) {
    late_reply_possible_ = false;
    (void)reply_waiting();
  }
  // Bytes that came before this command are no answer to it.
  if (!inbuf_.empty()) return lose("reply out of step: " + escape_peer_text(inbuf_.substr(0, 80)));
  std::string wire = line + "\r\n";
  auto stop = exchange_stop();
  auto w = control_.write_all(wire.data(), wire.size(), timeouts_.reply, stop, timeouts_.slice);
  if (!w) return lose(w.error());
  auto r = read_reply(stop);
  if (!r) return r;
  if (line.rfind("CWD ", 0) == 0) {
    std::string folder = line.substr(4);
    if (r->code / 100 == 2 && folder.rfind('/', 0) == 0) cwd_ = std::move(folder);
    else cwd_.reset();
  } else if (line.rfind("RMD ", 0) == 0 || line.rfind("RNTO ", 0) == 0) {
    cwd_.reset();
  }
  // Only a transfer has a preliminary reply; anywhere else it belongs to
  // another exchange. 421: the server is closing the connection.
  if (r->code == 421) return lose(r->line());
  if (r->code / 100 == 1 && !opens_transfer(line)) return lose("reply out of step: " + r->line());
  return r;
}

Result<FtpReply> FtpSession::transfer_answer(bool abandoned) {
  if (broken_) return Err(kLostText);
  // Further preliminary replies may come before the final one, within one deadline.
  const auto deadline = net::Clock::now() + timeouts_.reply;
  for (int preliminary = 0;; ++preliminary) {
    auto r = read_reply_until(deadline, nullptr);
    if (!r) return r;
    if (r->code == 421) return lose(r->line());
    if (r->code / 100 != 1) return r;
    // Some servers answer a transfer the client gave up with a preliminary
    // reply and never a final one: with nothing after it, it ends the transfer.
    if (abandoned && !reply_waiting()) {
      late_reply_possible_ = true;
      return r;
    }
    if (preliminary >= kMaxPreliminaryReplies) return lose("no final reply after " + r->line());
  }
}

void FtpSession::abandon_data(net::Stream& data) {
  if (data.is_tls() && data.is_open()) (void)data.finish_writing(kAbandonLimit, nullptr, timeouts_.slice);
  data.close();
}

Result<FtpReply> FtpSession::expect(const std::string& line, int first_digit) {
  auto r = command(line);
  if (!r) return r;
  if (r->code / 100 != first_digit) return Err(r->line());
  return r;
}

Result<void> FtpSession::login(const std::string& user, const std::string& password) {
  auto u = command("USER " + user);
  if (!u) return Err(u.error());
  if (u->code == 230) return Ok();
  if (u->code != 331) return Err(u->line());
  auto p = command("PASS " + password);
  if (!p) return Err(p.error());
  if (p->code != 230 && p->code != 202) return Err(p->line());
  return Ok();
}

Result<std::unique_ptr<FtpSession>> FtpSession::open(const ConnectParams& params, FtpSecurity security,
                                                     bool implicit_wording, bool* untrusted) {
  if (untrusted) *untrusted = false;
  std::unique_ptr<FtpSession> s(new FtpSession());
  s->timeouts_ = params.timeouts;
  s->host_ = params.host;
  s->set_stop_check(params.stop);
  const auto& t = params.timeouts;
  auto stop = [raw = s.get()] { return raw->should_stop(); };
  const std::string upgrade = implicit_wording ? "Implicit TLS Upgrade failed: " : "Explicit TLS Upgrade failed: ";
  const std::string tcp_failed = security == FtpSecurity::Plain ? "FTP Connect failed: " : "FTPS TCP Connect failed: ";

  if (security != FtpSecurity::Plain) {
    s->ctx_ = net::make_client_tls_context();
    if (!s->ctx_) return Err(upgrade + net::tls_error_text(nullptr, 0));
  }

  // The whole greeting, "120 ready in a moment" lines included, has one deadline.
  auto greet = [&]() -> Result<void> {
    auto deadline = net::Clock::now() + t.reply;
    for (int preliminary = 0;; ++preliminary) {
      auto g = s->read_reply_until(deadline, stop);
      if (!g) return Err(g.error());
      if (g->code / 100 != 1) {
        if (g->code != 220) return Err(g->line());
        return Ok();
      }
      if (preliminary >= kMaxPreliminaryReplies) return Err("no greeting after " + g->line());
    }
  };
  auto tls_refused = [&](const Result<void>& h) {
    if (untrusted && !h && s->control_.certificate_refused()) *untrusted = true;
  };

  bool explicit_upgrade = security == FtpSecurity::Explicit;
  if (security == FtpSecurity::Implicit) {
    auto c = s->control_.connect(params.host, params.port, t.connect, stop, t.slice);
    if (!c) return Err(tcp_failed + c.error());
    bool plain_peer = false;
    auto h = s->control_.start_tls(s->ctx_.get(), params.host, nullptr, t.connect, stop, t.slice, &plain_peer);
    tls_refused(h);
    if (h) {
      s->tls_ = true;
      if (auto g = greet(); !g) return Err(upgrade + g.error());
    } else if (plain_peer) {
      // A server that speaks plain FTP on this port: upgrade it the explicit way.
      s->control_.close();
      explicit_upgrade = true;
    } else {
      return Err(upgrade + h.error());
    }
  }

  if (security == FtpSecurity::Plain || explicit_upgrade) {
    auto c = s->control_.connect(params.host, params.port, t.connect, stop, t.slice);
    if (!c) return Err(tcp_failed + c.error());
    if (auto g = greet(); !g) return Err(tcp_failed + g.error());
    if (explicit_upgrade) {
      auto a = s->expect("AUTH TLS", 2);
      if (!a) return Err(upgrade + a.error());
      if (a->code != 234) return Err(upgrade + a->line());
      if (!s->inbuf_.empty()) return Err(upgrade + "plain text after AUTH TLS");
      auto h = s->control_.start_tls(s->ctx_.get(), params.host, nullptr, t.connect, stop, t.slice);
      tls_refused(h);
      if (!h) return Err(upgrade + h.error());
      s->tls_ = true;
    }
  }

  if (auto l = s->login(params.username, params.password); !l) return Err("FTP Login failed: " + l.error());
  if (s->tls_) {
    // Files never travel in clear once TLS was chosen.
    if (auto r = s->expect("PBSZ 0", 2); !r) return Err(upgrade + r.error());
    if (auto r = s->expect("PROT P", 2); !r) return Err(upgrade + r.error());
  }
  if (auto r = s->expect("TYPE I", 2); !r) return Err(tcp_failed + "TYPE I refused: " + r.error());
  // FTP and FTPS on one address and port reach the same files.
  s->identity_ = "ftp " + s->control_.peer_address() + " " + std::to_string(params.port);
  s->set_stop_check(nullptr);
  s->connecting_ = false;
  return s;
}

Result<net::Stream> FtpSession::open_data() {
  auto stop = exchange_stop();
  std::optional<std::uint16_t> port;
  if (epsv_ok_) {
    auto r = command("EPSV");
    if (!r) return Err(r.error());
    if (r->code == 229) {
      port = parse_epsv(r->text);
      if (!port) return Err("unreadable EPSV reply: " + r->line());
    } else {
      epsv_ok_ = false;
    }
  }
  if (!port) {
    auto r = command("PASV");
    if (!r) return Err(r.error());
    if (r->code != 227) return Err(r->line());
    port = parse_pasv(r->text);
    if (!port) return Err("unreadable PASV reply: " + r->line());
  }
  // The address a server names may be private or forged; the peer's own is used.
  net::Stream data;
  auto c = data.connect_addr(control_.peer_address(), *port, timeouts_.connect, stop, timeouts_.slice);
  if (!c) return Err("data connection failed: " + c.error());
  return data;
}

Result<void> FtpSession::make_dir(const std::string& parent, const std::string& name) {
  auto c = expect("CWD " + parent, 2);
  if (!c) return Err(c.error());
  (void)command("MKD " + name);
  return Ok();
}

std::optional<std::uint64_t> FtpSession::remote_size(const std::string& path) {
  if (has_line_break_or_nul(path)) return std::nullopt;
  auto [folder, name] = split_remote_path(path);
  if (!expect("CWD " + folder, 2)) return std::nullopt;
  auto r = command("SIZE " + name);
  if (!r || r->code != 213) return std::nullopt;
  std::uint64_t v = 0;
  if (!parse_u64(r->text, v)) return std::nullopt;
  return v;
}

UploadOutcome FtpSession::upload(const std::string& path, std::uint64_t offset, std::uint64_t expected_size,
                                 ByteSource& source) {
  const std::string prefix = tls_ ? "FTPS Error: " : "FTP Error: ";
  bool opened = false;
  auto fail = [&](std::string text, bool permanent = false) {
    UploadOutcome out{prefix + text, permanent};
    out.opened = opened;
    return out;
  };
  if (has_line_break_or_nul(path)) return fail("the remote path contains CR, LF or NUL", true);
  auto stop = exchange_stop();
  auto [folder, name] = split_remote_path(path);

  if (offset > 0) {
    auto r = command("REST " + std::to_string(offset));
    if (!r) return fail(r.error());
    if (r->code != 350) {
      // No resume here: the whole file goes again.
      if (auto w = source.rewind_to_start(); !w) return fail(w.error());
      offset = 0;
    }
  }
  // A folder of many files is entered once.
  if (cwd_ != folder) {
    auto cwd = command("CWD " + folder);
    if (!cwd) return fail(cwd.error());
    if (cwd->code / 100 != 2) return UploadOutcome{"Server rejected path: " + cwd->line(), true};
  }

  // 425 and 426 only report a data connection that failed or was lost; any
  // other reply that says no is the server's refusal.
  auto refusal = [](int code) { return code != 425 && code != 426; };
  auto start = start_data("STOR " + name, stop);
  if (start.refused) {
    UploadOutcome out = fail(start.refused->line(), start.refused->code / 100 == 5);
    out.refused = refusal(start.refused->code);
    return out;
  }
  if (!start.data) return fail(start.error);
  opened = true;
  auto& data = start.data;

  std::vector<char> buf(kCopyChunk);
  std::uint64_t sent = 0;
  for (;;) {
    auto n = source.read(buf.data(), buf.size());
    if (!n) {
      // Closing the data connection ends the transfer on the server side.
      abandon_data(*data);
      (void)transfer_answer(true);
      return fail(n.error());
    }
    if (*n == 0) break;
    auto w = data->write_all(buf.data(), *n, timeouts_.data_idle, stop, timeouts_.slice);
    if (!w) {
      // Cut mid-record: no TLS close is possible any more.
      data->close();
      (void)transfer_answer(true);
      return fail(w.error());
    }
    sent += *n;
  }
  auto fin = data->finish_writing(timeouts_.data_idle, stop, timeouts_.slice);
  // Wait for the server's own close, so no unread byte turns our close into a reset.
  if (fin) {
    char sink[512];
    for (;;) {
      auto n = data->read_some(sink, sizeof sink, timeouts_.data_idle, stop, timeouts_.slice);
      if (!n || *n == 0) break;
    }
  }
  data->close();
  auto done = transfer_answer();
  if (!done) return fail(done.error());
  // From here on every byte went out: what fails is the server's answer to it.
  auto check_failed = [&](std::string text, bool permanent = false) {
    UploadOutcome out = fail(std::move(text), permanent);
    out.failed_check = true;
    out.refused = true;
    return out;
  };
  // A server that closed without a TLS close is fine when its reply says complete.
  if (done->code / 100 != 2) {
    UploadOutcome out = check_failed(done->line(), done->code / 100 == 5);
    out.refused = refusal(done->code);
    return out;
  }

  // A whole new file holds what went over the data connection once the server
  // said complete (no SIZE round trip per file); after a resume only the server
  // can tell where its copy ends.
  if (offset == 0) {
    if (sent != expected_size)
      return check_failed("remote size " + std::to_string(sent) + " after upload, expected " +
                          std::to_string(expected_size));
    return {};
  }
  auto sz = command("SIZE " + name);
  if (!sz) return fail(sz.error());
  if (sz->code != 213) {
    UploadOutcome unchecked;
    unchecked.size_unchecked = true;
    return unchecked;
  }
  std::uint64_t remote = 0;
  if (!parse_u64(sz->text, remote)) return check_failed("unreadable SIZE reply: " + sz->line());
  if (remote != expected_size) {
    UploadOutcome out = check_failed(size_check_text(remote, expected_size));
    out.reported_size = remote;
    return out;
  }
  return {};
}

void FtpSession::quit() {
  if (broken_ || !control_.is_open()) return;
  auto saved = timeouts_;
  timeouts_.reply = std::min(timeouts_.reply, std::chrono::milliseconds(2000));
  (void)command("QUIT");
  timeouts_ = saved;
}

}  // namespace kestrelbay::upload
