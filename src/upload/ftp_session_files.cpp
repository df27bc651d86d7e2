// The remote file work of an FTP/FTPS session: folder listings, downloads,
// deletes, renames and new folders.
#include <algorithm>
#include <charconv>
#include <vector>

#include "common/text.hpp"
#include "upload/ftp_session.hpp"

namespace kestrelbay::upload {

namespace {

// Bounds how much one LIST or MLSD reply may collect in memory: 256 << 20 bytes, so the error from
// read_listing reads "256 MiB" after shifting back by 20.
constexpr std::size_t kListingLimit = 256u << 20;  // a longer listing is a broken or hostile server

// lost builds an error with the flag false and the given text, and said_no sets it true and
// carries the server's reply line, so callers can tell errors built from a reply from those
// without one. Both default to the Op stage, and the folder steps pass Folder.
RemoteError lost(std::string text, RemoteStage stage = RemoteStage::Op) { return {stage, false, std::move(text)}; }
RemoteError said_no(const FtpReply& r, RemoteStage stage = RemoteStage::Op) { return {stage, true, r.line()}; }

// Reads the number in a SIZE reply. Spaces on both sides and a trailing CR are dropped, and
// anything else gives nothing: empty text, inner characters, or a value past 64 bits. For example,
// " 1048576\r" gives 1048576, and "1 048" gives nothing because from_chars stops at the space.
std::optional<std::uint64_t> size_of(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.remove_suffix(1);
  std::uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// The bytes of one RETR, counted.
class DataSource final : public ByteSource {
 public:
  DataSource(net::Stream& data, SessionTimeouts t, StopCheck stop) : data_(data), t_(t), stop_(std::move(stop)) {}
  // Each read waits at most data_idle, checking stop in slice steps. Only successful reads add to
  // count_; an error passes through with the count unchanged.
  Result<std::size_t> read(char* buf, std::size_t len) override {
    auto n = data_.read_some(buf, len, t_.data_idle, stop_, t_.slice);
    if (n) count_ += *n;
    return n;
  }
  std::uint64_t count() const { return count_; }

 private:
  // Held by reference, so the stream must outlive the source; in download it is the stream inside
  // start.data, which lives until the function returns.
  net::Stream& data_;
  SessionTimeouts t_;
  StopCheck stop_;
  std::uint64_t count_ = 0;
};

// Closes a data connection. TLS: an SSL freed without a shutdown marks its
// session as not resumable, and the control connection shares that session, so
// every later data connection would be refused its reuse. A complete transfer
// sends our close_notify; an abandoned one is only marked as shut down.
void close_data(net::Stream& data, bool complete, const SessionTimeouts& t) {
  // Plain data connections go straight to close().
  if (data.ssl()) {
    // The close_notify gets the reply timeout, capped at 2000 ms, and an empty stop check. When it
    // is not sent, both shutdown flags are set instead.
    if (!complete || !data.finish_writing(std::min(t.reply, std::chrono::milliseconds(2000)), {}, t.slice))
      SSL_set_shutdown(data.ssl(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
  }
  data.close();
}

}  // namespace

// After the first FEAT, the answer is cached in mlsd_, whether yes or no. A FEAT that fails is not
// cached, so a later call asks again.
bool FtpSession::offers_mlsd() {
  if (mlsd_) return *mlsd_;
  auto r = command("FEAT");
  if (!r) return false;  // the link is gone; the next command says so
  bool yes = false;
  // Only a 2xx FEAT is read, and any other code counts as no MLST. Each line, with its leading
  // spaces trimmed, must be "mlst" in any case, alone or followed by a space: " MLST type*;size*;"
  // matches and "MLSTX" does not.
  if (r->code / 100 == 2) {
    std::string_view text = r->text;
    while (!text.empty()) {
      auto nl = text.find('\n');
      std::string_view line = text.substr(0, nl);
      text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      if (line.size() >= 4 && (line[0] | 0x20) == 'm' && (line[1] | 0x20) == 'l' && (line[2] | 0x20) == 's' &&
          (line[3] | 0x20) == 't' && (line.size() == 4 || line[4] == ' '))
        yes = true;
    }
  }
  mlsd_ = yes;
  return yes;
}

Result<void> FtpSession::secure_data(net::Stream& data, const StopCheck& stop) {
  if (!tls_) return Ok();
  // Offers the control connection's TLS session for resumption on the data connection. The
  // reference taken here is released after start_tls, whatever its result.
  SSL_SESSION* sess = SSL_get1_session(control_.ssl());
  auto h = data.start_tls(ctx_.get(), host_, sess, timeouts_.connect, stop, timeouts_.slice);
  if (sess) SSL_SESSION_free(sess);
  if (!h) return Err("data connection TLS: " + h.error());
  // Records whether the server accepted the resumption, which data_was_reused() then reports.
  last_data_reused_ = data.session_reused();
  return Ok();
}

// The data connection is opened before the verb is sent, and TLS starts on it only after the
// verb's 1xx reply.
FtpSession::DataStart FtpSession::start_data(const std::string& verb, const StopCheck& stop) {
  DataStart out;
  auto data = open_data();
  if (!data) {
    out.error = data.error();
    return out;
  }
  auto start = command(verb);
  if (!start) {
    out.error = start.error();
    return out;
  }
  // A reply outside 1xx is the verb's final answer. The still-plain data connection is closed and
  // the reply returned in refused, with no transfer_answer read.
  if (start->code / 100 != 1) {
    data->close();
    out.refused = std::move(*start);
    return out;
  }
  // The server already sent 1xx here, so a failed handshake abandons the transfer. Its closing
  // reply is still read and ignored to keep the control connection in step before the error goes
  // back.
  if (auto s = secure_data(*data, stop); !s) {
    close_data(*data, false, timeouts_);
    (void)transfer_answer(true);
    out.error = s.error();
    return out;
  }
  out.data = std::move(*data);
  return out;
}

// Collects the whole listing in memory, reading until the server closes the data connection.
RemoteResult<std::string> FtpSession::read_listing(const std::string& verb) {
  auto start = start_data(verb, [this] { return should_stop(); });
  if (start.refused) return said_no(*start.refused);
  if (!start.data) return lost(start.error);
  auto& data = start.data;
  std::string text;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    auto n = data->read_some(buf.data(), buf.size(), timeouts_.data_idle, [this] { return should_stop(); },
                             timeouts_.slice);
    // A read error or passing kListingLimit abandons the transfer. No close_notify is sent, and
    // the pending reply is drained before returning.
    if (!n || text.size() + *n > kListingLimit) {
      close_data(*data, false, timeouts_);
      (void)transfer_answer(true);
      return lost(n ? "the listing is larger than " + std::to_string(kListingLimit >> 20) + " MiB" : n.error());
    }
    // A zero-byte read marks the end of the listing.
    if (*n == 0) break;
    text.append(buf.data(), *n);
  }
  // After a complete read, the close_notify is sent, and only a 2xx final reply lets the text
  // count.
  close_data(*data, true, timeouts_);
  auto done = transfer_answer();
  if (!done) return lost(done.error());
  if (done->code / 100 != 2) return said_no(*done);
  return text;
}

// Enters the parent folder and hands back the last component through name, which is left untouched
// on failure. A bare "b.jpg" enters "/", following split_remote_path.
RemoteStatus FtpSession::enter_folder_of(const std::string& path, std::string& name) {
  auto [folder, leaf] = split_remote_path(path);
  auto c = command("CWD " + folder);
  if (!c) return lost(c.error(), RemoteStage::Folder);
  if (c->code / 100 != 2) return said_no(*c, RemoteStage::Folder);
  name = leaf;
  return std::monostate{};
}

RemoteResult<std::vector<RemoteEntry>> FtpSession::list_dir(const std::string& path) {
  // Refused before any command is sent: Folder stage, flag true.
  if (has_line_break_or_nul(path)) return RemoteError{RemoteStage::Folder, true, "the path contains CR, LF or NUL"};
  auto c = command("CWD " + path);
  if (!c) return lost(c.error(), RemoteStage::Folder);
  if (c->code / 100 != 2) return said_no(*c, RemoteStage::Folder);
  // MLSD is used when FEAT listed MLST, else LIST. Lines the chosen parser rejects, such as
  // totals, "." entries or unknown shapes, are dropped without error.
  bool mlsd = offers_mlsd();
  auto text = read_listing(mlsd ? "MLSD" : "LIST");
  if (!text) return text.error();
  std::vector<RemoteEntry> out;
  // Taken once for the whole listing, and used to place year-less Unix dates.
  const std::uint64_t now = unix_now_secs();
  for (auto line : split_listing_lines(*text)) {
    auto e = mlsd ? parse_mlsd_line(line) : parse_list_line(line, now);
    if (e) out.push_back(std::move(*e));
  }
  return out;
}

RemoteStatus FtpSession::download(const std::string& path, bool enter_folder, const DownloadSink& sink,
                                  std::optional<std::uint64_t> listed_size) {
  if (has_line_break_or_nul(path)) return RemoteError{RemoteStage::Op, true, "the path contains CR, LF or NUL"};
  std::string target = path;
  // With enter_folder, RETR names only the leaf after a CWD into its folder; otherwise it sends
  // the full path.
  if (enter_folder) {
    auto e = enter_folder_of(path, target);
    if (!e) return e;
  }
  std::optional<std::uint64_t> announced;
  // SIZE is asked only when the caller has no listed size. A non-213 reply or an unreadable number
  // leaves the size unknown, and the sink is then told 0.
  if (!listed_size) {
    auto sz = command("SIZE " + target);
    if (!sz) return lost(sz.error());
    if (sz->code == 213) announced = size_of(sz->text);
  }

  auto start = start_data("RETR " + target, [this] { return should_stop(); });
  if (start.refused) return said_no(*start.refused);
  if (!start.data) return lost(start.error);
  auto& data = start.data;
  DataSource source(*data, timeouts_, [this] { return should_stop(); });
  auto taken = sink(source, listed_size ? *listed_size : announced.value_or(0));
  // Only a sink that succeeded gets our close_notify; a failed or cancelled one is closed as
  // abandoned.
  close_data(*data, taken.ok(), timeouts_);
  // The closing reply is read even after a cancel, so the connection stays usable.
  auto done = transfer_answer(!taken);
  // A sink failure wins over the server's closing reply and is reported at the Local stage.
  if (!taken) return RemoteError{RemoteStage::Local, false, taken.error()};
  if (!done) return lost(done.error());
  if (done->code / 100 != 2) return said_no(*done);
  // A count other than the size announced is checked by the caller against the size now.
  return std::monostate{};
}

RemoteStatus FtpSession::remove_file(const std::string& path, bool enter_folder) {
  if (has_line_break_or_nul(path)) return RemoteError{RemoteStage::Op, true, "the path contains CR, LF or NUL"};
  std::string target = path;
  if (enter_folder) {
    auto e = enter_folder_of(path, target);
    if (!e) return e;
  }
  // Without enter_folder, DELE gets the full path as given.
  auto r = command("DELE " + target);
  if (!r) return lost(r.error());
  if (r->code / 100 != 2) return said_no(*r);
  return std::monostate{};
}

RemoteStatus FtpSession::remove_dir(const std::string& path) {
  if (has_line_break_or_nul(path)) return RemoteError{RemoteStage::Op, true, "the path contains CR, LF or NUL"};
  // RMD always sends the full path, with no CWD first.
  auto r = command("RMD " + path);
  if (!r) return lost(r.error());
  if (r->code / 100 != 2) return said_no(*r);
  return std::monostate{};
}

RemoteStatus FtpSession::rename(const std::string& from, const std::string& to) {
  if (has_line_break_or_nul(from) || has_line_break_or_nul(to))
    return RemoteError{RemoteStage::Op, true, "the path contains CR, LF or NUL"};
  // RNFR must get a 3xx reply, which asks for the RNTO, before the new name is sent. A failure at
  // either step stops there.
  auto a = command("RNFR " + from);
  if (!a) return lost(a.error());
  if (a->code / 100 != 3) return said_no(*a);
  auto b = command("RNTO " + to);
  if (!b) return lost(b.error());
  if (b->code / 100 != 2) return said_no(*b);
  return std::monostate{};
}

// Always enters the parent folder and sends MKD with only the last component, so "/a/b" runs CWD
// /a then MKD b.
RemoteStatus FtpSession::create_dir(const std::string& path) {
  if (has_line_break_or_nul(path)) return RemoteError{RemoteStage::Folder, true, "the path contains CR, LF or NUL"};
  std::string name;
  auto e = enter_folder_of(path, name);
  if (!e) return e;
  auto r = command("MKD " + name);
  if (!r) return lost(r.error());
  if (r->code / 100 != 2) return said_no(*r);
  return std::monostate{};
}

// Answers false for every path without asking the server.
RemoteResult<bool> FtpSession::is_dir_followed(const std::string&) { return false; }

// Returns the path unchanged; no command is sent.
RemoteResult<std::string> FtpSession::canonical_path(const std::string& path) { return path; }

}  // namespace kestrelbay::upload
